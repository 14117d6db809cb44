// The records of a site's audience statistics and retention cohorts, as the admin API returns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"

namespace quarnel {

/// The answers to the consent question.
struct ConsentTotals {
  int64_t Granted = 0;
  int64_t Denied = 0;
  int64_t Unknown = 0;
  // A fraction, not a percentage: the totals block passes it through pct, so 0.5 prints as 50.0%.
  double Coverage = 0;

  // Ties each JSON key to the member that holds it. The static is built on the first call, once
  // even with several threads, and every later call returns the same object. A new figure needs
  // both a member and a field line here; with the member alone it would keep its initial value.
  static const RecordShape<ConsentTotals>& shape() {
    static const auto s = RecordShape<ConsentTotals>()
                              .field("granted", &ConsentTotals::Granted)
                              .field("denied", &ConsentTotals::Denied)
                              .field("unknown", &ConsentTotals::Unknown)
                              .field("coverage", &ConsentTotals::Coverage);
    return s;
  }
};

/// The totals of a date range.
struct StatsTotals {
  int64_t Views = 0;
  int64_t Sessions = 0;
  // Summed over the days of the range, so one visitor who comes on three days can count three
  // times; it is not the number of distinct visitors.
  int64_t DailyVisitors = 0;
  int64_t Bounces = 0;
  // The instance's own fraction, printed as it comes rather than worked out again from Bounces and
  // Sessions.
  double BounceRate = 0;
  int64_t DurationSeconds = 0;
  // Kept as a double, since fmtSeconds does the rounding: 125.5 becomes 2m 06s.
  double AverageSessionSeconds = 0;
  int64_t Identified = 0;
  int64_t Returning = 0;
  int64_t Bots = 0;
  // Held by value under the key "consent", so ConsentTotals must be defined before this type.
  ConsentTotals Consent;

  static const RecordShape<StatsTotals>& shape() {
    static const auto s = RecordShape<StatsTotals>()
                              .field("views", &StatsTotals::Views)
                              .field("sessions", &StatsTotals::Sessions)
                              .field("dailyVisitors", &StatsTotals::DailyVisitors)
                              .field("bounces", &StatsTotals::Bounces)
                              .field("bounceRate", &StatsTotals::BounceRate)
                              .field("durationSeconds", &StatsTotals::DurationSeconds)
                              .field("averageSessionSeconds", &StatsTotals::AverageSessionSeconds)
                              .field("identified", &StatsTotals::Identified)
                              .field("returning", &StatsTotals::Returning)
                              .field("bots", &StatsTotals::Bots)
                              .field("consent", &StatsTotals::Consent);
    return s;
  }
};

/// One row of a top list: a path, referrer, source, device class or status code and its views.
struct CountedKey {
  // Text even for a status code, which lets one row type serve all five lists.
  std::string Key;
  // Printed under the heading VIEWS, whichever list the row belongs to.
  int64_t Count = 0;

  static const RecordShape<CountedKey>& shape() {
    static const auto s = RecordShape<CountedKey>().field("key", &CountedKey::Key).field("count", &CountedKey::Count);
    return s;
  }
};

/// The top lists, each already ordered and cut by the instance.
struct StatsTop {
  // Each list stands by itself and may be empty, in which case the command prints no table for it.
  // The order received is the order printed; nothing sorts the rows again.
  std::vector<CountedKey> Paths;
  std::vector<CountedKey> Referrers;
  std::vector<CountedKey> Sources;
  std::vector<CountedKey> Devices;
  std::vector<CountedKey> Statuses;

  static const RecordShape<StatsTop>& shape() {
    static const auto s = RecordShape<StatsTop>()
                              .field("paths", &StatsTop::Paths)
                              .field("referrers", &StatsTop::Referrers)
                              .field("sources", &StatsTop::Sources)
                              .field("devices", &StatsTop::Devices)
                              .field("statuses", &StatsTop::Statuses);
    return s;
  }
};

/// The figures of one date range of a site.
struct StatsResponse {
  std::string Slug;
  std::string Identity;
  // The range the figures cover, as the instance names it, so it is filled in even when the
  // command sent only a number of days. Both ends are kept as text and printed unparsed.
  std::string From;
  std::string To;
  StatsTotals Totals;
  StatsTop Top;
  // Sentences for the reader, printed after the tables as notes, each wrapped to lines of at most
  // 88 bytes of words.
  std::vector<std::string> Caveats;

  static const RecordShape<StatsResponse>& shape() {
    static const auto s = RecordShape<StatsResponse>()
                              .field("slug", &StatsResponse::Slug)
                              .field("identity", &StatsResponse::Identity)
                              .field("from", &StatsResponse::From)
                              .field("to", &StatsResponse::To)
                              .field("totals", &StatsResponse::Totals)
                              .field("top", &StatsResponse::Top)
                              .field("caveats", &StatsResponse::Caveats);
    return s;
  }
};

/// One cohort: the devices first seen in a week and, week by week from week 0, how many came back.
struct CohortRow {
  std::string Cohort;
  std::string Starting;
  // The base for reading Retained: with a Size of 40, a count of 10 in week 1 means that a quarter
  // of the devices came back.
  int64_t Size = 0;
  // The position is the week's number, so Retained[2] belongs to week 2. The type ties its length
  // neither to Weeks nor to the other rows, so a loop over it should be bounded by its own size.
  std::vector<int64_t> Retained;

  static const RecordShape<CohortRow>& shape() {
    static const auto s = RecordShape<CohortRow>()
                              .field("cohort", &CohortRow::Cohort)
                              .field("starting", &CohortRow::Starting)
                              .field("size", &CohortRow::Size)
                              .field("retained", &CohortRow::Retained);
    return s;
  }
};

/// The weekly retention of a site's consented devices.
struct CohortsResponse {
  std::string Slug;
  std::string Identity;
  int64_t Weeks = 0;
  // A single count here, unlike the Devices of StatsTop, which is a list of rows.
  int64_t Devices = 0;
  double Coverage = 0;
  // Each element is decoded through CohortRow's own shape, so a change to a row's keys belongs
  // there and not in the shape below.
  std::vector<CohortRow> Cohorts;
  std::vector<std::string> Caveats;

  static const RecordShape<CohortsResponse>& shape() {
    static const auto s = RecordShape<CohortsResponse>()
                              .field("slug", &CohortsResponse::Slug)
                              .field("identity", &CohortsResponse::Identity)
                              .field("weeks", &CohortsResponse::Weeks)
                              .field("devices", &CohortsResponse::Devices)
                              .field("coverage", &CohortsResponse::Coverage)
                              .field("cohorts", &CohortsResponse::Cohorts)
                              .field("caveats", &CohortsResponse::Caveats);
    return s;
  }
};

}  // namespace quarnel
