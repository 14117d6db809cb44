#include "timestamp.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "text.h"

namespace quarnel {
namespace {

TEST(TimestampParseRFC3339, ReadsZonesAndFractions) {
  const std::pair<std::string, Timestamp> cases[] = {
      {"2026-09-01T10:00:00Z", fromCivil(2026, 9, 1, 10)},
      {"2026-09-01T12:00:00+02:00", fromCivil(2026, 9, 1, 10)},
      {"2026-09-01T00:30:00-01:00", fromCivil(2026, 9, 1, 1, 30)},
      {"2026-01-01T00:00:00+14:00", fromCivil(2025, 12, 31, 10)},
      {"2026-09-01T10:00:00.5Z", {fromCivil(2026, 9, 1, 10).seconds, 500000000}},
      {"2026-09-01T10:00:00.000000001Z", {fromCivil(2026, 9, 1, 10).seconds, 1}},
      {"2026-09-01T10:00:00.1234567899Z", {fromCivil(2026, 9, 1, 10).seconds, 123456789}},
      {"2024-02-29T23:59:59Z", fromCivil(2024, 2, 29, 23, 59, 59)},
      {"2000-02-29T00:00:00Z", fromCivil(2000, 2, 29)},
      {"1969-12-31T23:59:59Z", {-1, 0}},
      {"0000-01-01T00:00:00Z", fromCivil(0, 1, 1)},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseRFC3339(text), want) << text;
}

TEST(TimestampParseRFC3339, RefusesWhatIsNotAnInstant) {
  for (const std::string text : {
           "",
           "2026-09-01",
           "2026-09-01T10:00:00",        // no zone
           "2026-09-01T10:00Z",          // no seconds
           "2026-09-01 10:00:00Z",       // space for T
           "2026-09-01T10:00:00.Z",      // empty fraction
           "2026-09-01T10:00:00+0200",   // offset without colon
           "2026-09-01T10:00:00+02",     // offset cut short
           "2026-09-01T10:00:00+24:00",  // offset hour
           "2026-09-01T10:00:00Zjunk",
           "2026-09-01T24:00:00Z",
           "2026-09-01T23:60:00Z",
           "2026-09-01T23:59:60Z",  // leap second
           "2026-02-29T00:00:00Z",  // not a leap year
           "1900-02-29T00:00:00Z",  // century, not a leap year
           "2026-04-31T00:00:00Z",
           "2026-13-01T00:00:00Z",
           "2026-00-01T00:00:00Z",
           "2026-09-00T00:00:00Z",
           "+2026-09-01T10:00:00Z",
           "2026-9-01T10:00:00Z",
       }) {
    EXPECT_EQ(parseRFC3339(text), std::nullopt) << quote(text);
  }
}

// Each character of a valid instant changed in turn: a digit to the characters on either side of the
// digits, any other character to a digit.
TEST(TimestampParseRFC3339, RefusesEveryCharacterChangedToOneOfTheWrongKind) {
  const std::string valid = "2026-09-01T10:00:00.5+02:00";
  ASSERT_TRUE(parseRFC3339(valid));
  for (size_t pos = 0; pos < valid.size(); ++pos) {
    const bool digit = valid[pos] >= '0' && valid[pos] <= '9';
    for (const char wrong : digit ? std::string("/:") : std::string("0")) {
      std::string text = valid;
      text[pos] = wrong;
      EXPECT_EQ(parseRFC3339(text), std::nullopt) << text;
    }
  }
}

TEST(TimestampParseDate, ReadsOnlyARealCalendarDay) {
  EXPECT_EQ(parseDate("2026-09-01"), fromCivil(2026, 9, 1));
  EXPECT_EQ(parseDate("2024-02-29"), fromCivil(2024, 2, 29));
  for (const std::string text : {"2026-02-29", "2026-9-01", "2026-09-01 ", "2026-09-01T00:00:00Z", "2026-06-31", ""}) {
    EXPECT_EQ(parseDate(text), std::nullopt) << quote(text);
  }
}

TEST(TimestampFormatRFC3339, WritesUTCToTheSecond) {
  const std::pair<Timestamp, std::string> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 999999999}, "1969-12-31T23:59:59Z"},
      {{fromCivil(2026, 9, 1, 10).seconds, 999999999}, "2026-09-01T10:00:00Z"},
      {fromCivil(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
      {fromCivil(0, 1, 1), "0000-01-01T00:00:00Z"},
      {fromCivil(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
  };
  for (const auto& [at, want] : cases) EXPECT_EQ(formatRFC3339(at), want) << want;
}

TEST(TimestampCivil, RoundTripsEveryDayAcrossCenturyAndLeapBoundaries) {
  // From 1899-12-25 to 2100-03-10 in steps of 7h 13m 11s, so that the time of day drifts through every hour.
  for (int64_t seconds = fromCivil(1899, 12, 25).seconds; seconds < fromCivil(2100, 3, 10).seconds;
       seconds += 7 * 3600 + 13 * 60 + 11) {
    const Timestamp at{seconds, 0};
    const Civil c = toCivil(at);
    ASSERT_EQ(fromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second), at) << seconds;
    ASSERT_EQ(parseRFC3339(formatRFC3339(at)), at) << formatRFC3339(at);
  }
}

}  // namespace
}  // namespace quarnel
