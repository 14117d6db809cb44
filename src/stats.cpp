/*
 * Answers the stats command: the parsed flags become a query, the site's audience figures are
 * fetched, and they are printed as a block of totals, up to five top lists and the instance's
 * caveats. With --cohorts it hands over to statsCohorts before making that request, and with
 * --json it prints the body received instead of the tables. The flag table near the end fills
 * StatsOptions through member pointers, and the command record joins that table to the handler.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "cohorts.h"
#include "commands.h"
#include "log_commands.h"
#include "render.h"
#include "site_records.h"
#include "stats_figures.h"
#include "stats_records.h"
#include "text.h"

namespace quarnel {

namespace {

/// The command's flag values.
struct StatsOptions {
  int64_t days = 30;
  // An empty text means the flag was not given: statsQuery then leaves the key out and the
  // instance settles the range, which its answer names.
  Day from;
  Day to;
  int64_t top = 20;
  bool cohorts = false;
  int64_t weeks = 12;
};

/// The query string: days and top always, from and to when given, keys in alphabetical order.
std::string statsQuery(const StatsOptions& options) {
  // The number of days is sent even beside --from, although the flag's help gives it a meaning
  // only without one. The pairs are added as days, top, from, to, so the alphabetical order rests
  // on formEncode.
  std::vector<std::pair<std::string, std::string>> pairs{{"days", std::to_string(options.days)},
                                                         {"top", std::to_string(options.top)}};
  if (!options.from.text.empty()) pairs.emplace_back("from", options.from.text);
  if (!options.to.text.empty()) pairs.emplace_back("to", options.to.text);
  return formEncode(std::move(pairs));
}

/// The label/value block of the totals.
void printTotals(std::ostream& out, const StatsResponse& stats) {
  const StatsTotals& t = stats.Totals;
  const ConsentTotals& c = t.Consent;
  // Bounces and DurationSeconds are not shown; the rate and the average stand for them. A rate of
  // 0.457 prints as 45.7%, and an average of 125.5 seconds as 2m 06s, since 125.5 + 0.5 gives 126.
  fields(out, {
                  {"RANGE", stats.From + " → " + stats.To + " (UTC)"},
                  {"IDENTITY", stats.Identity},
                  {"VIEWS", std::to_string(t.Views)},
                  {"SESSIONS", std::to_string(t.Sessions)},
                  {"DAILY VISITORS", std::to_string(t.DailyVisitors) + "  (summed per day — see caveats)"},
                  {"BOUNCE RATE", pct(t.BounceRate)},
                  {"AVG SESSION", fmtSeconds(t.AverageSessionSeconds)},
                  {"IDENTIFIED", std::to_string(t.Identified)},
                  {"RETURNING", std::to_string(t.Returning)},
                  {"BOTS", std::to_string(t.Bots)},
                  {"CONSENT", fmt::format("{} granted · {} denied · {} unknown ({})", c.Granted, c.Denied, c.Unknown,
                                          pct(c.Coverage))},
              });
}

/// A top list after an empty line, under `heading` and "VIEWS"; nothing when it is empty.
void printTopList(std::ostream& out, const std::string& heading, const std::vector<CountedKey>& list) {
  // Returning before the empty line is written keeps a missing list from leaving a gap or a bare
  // heading.
  if (list.empty()) return;
  std::vector<Row> rows;
  rows.reserve(list.size());
  for (const CountedKey& entry : list) rows.push_back(makeRow(clip(entry.Key, 48), std::to_string(entry.Count)));
  out << '\n';
  table(out, {heading, "VIEWS"}, rows);
}

}  // namespace

void stats(App& app, const Parsed<StatsOptions>& line) {
  const StatsOptions& options = line.options;
  const std::string site = sitePath(line.operands[0]);
  // Only the weeks go along, so --days, --from, --to and --top have no effect on the cohorts.
  if (options.cohorts) return statsCohorts(app, site, options.weeks);

  StatsResponse answer;
  // The call yields the decoded record and the body's text; --json prints from the text, so its
  // output is not limited to the fields StatsResponse knows.
  const std::string body = app.client().getJSON(fmt::format("{}/stats?{}", site, statsQuery(options)), answer);
  if (app.globals.jsonOut) return printJSON(app.out, body);

  printTotals(app.out, answer);
  printTopList(app.out, "PATH", answer.Top.Paths);
  printTopList(app.out, "REFERRER", answer.Top.Referrers);
  printTopList(app.out, "SOURCE", answer.Top.Sources);
  printTopList(app.out, "DEVICE", answer.Top.Devices);
  printTopList(app.out, "STATUS", answer.Top.Statuses);
  printCaveats(app.out, answer.Caveats);
}

// The lower bounds stand here, not in the handler. Two weeks is the least for cohorts because week
// 0 alone could not show a return.
constexpr FlagSpec statsFlags[] = {
    flag<&StatsOptions::days>("days", "how many days back from --to, when --from is not given").atLeast(1),
    flag<&StatsOptions::from>("from", "day", "earliest UTC day, YYYY-MM-DD"),
    flag<&StatsOptions::to>("to", "day", "latest UTC day, YYYY-MM-DD (default today)"),
    flag<&StatsOptions::top>("top", "how many rows per dimension").atLeast(1),
    flag<&StatsOptions::cohorts>("cohorts",
                                 "weekly retention instead: of the devices first seen in a week, how many came back"),
    flag<&StatsOptions::weeks>("weeks", "how many weeks wide the cohort matrix is (with --cohorts)").atLeast(2),
};

constinit const Command statsCommand = {
    .words = {"stats"},
    .section = "operations",
    .usage = {{"stats <slug> [--days N] [--from …] [--to …] [--top N]",
               "audience: views, sessions, visitors, top pages"},
              {"stats <slug> --cohorts [--weeks N]", "weekly retention of consented devices"}},
    .synopsis = "stats <slug> [--days N] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--top N] [--cohorts [--weeks N]]",
    .flags = statsFlags,
    .operands = {Operand::Slug},
    .handler = handle<stats>,
};

}  // namespace quarnel
