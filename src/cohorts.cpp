/*
 * Fetches a site's cohorts with one GET and prints either the answer's JSON or a summary, a week
 * matrix and the caveats. Headers and rows both take their width from the answer's own week count,
 * not the requested one, so the columns line up.
 */
#include "cohorts.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "render.h"
#include "stats_figures.h"
#include "stats_records.h"

namespace quarnel {

namespace {

/// "COHORT", "STARTING", "SIZE" and one "W<n>" per week.
std::vector<std::string> matrixHeaders(int64_t weeks) {
  std::vector<std::string> headers{"COHORT", "STARTING", "SIZE"};
  for (int64_t week = 0; week < weeks; ++week) headers.push_back(fmt::format("W{}", week));
  return headers;
}

/// The matrix row of `cohort`, whose texts it takes over: one count per week, "-" for a week it lacks.
Row matrixRow(CohortRow& cohort, int64_t weeks) {
  Row row;
  // A negative count is clamped to 0, since the cast would turn it into a huge size.
  row.reserve(3 + static_cast<size_t>(std::max<int64_t>(weeks, 0)));
  row.push_back(std::move(cohort.Cohort));
  row.push_back(std::move(cohort.Starting));
  row.push_back(std::to_string(cohort.Size));
  for (int64_t week = 0; week < weeks; ++week) {
    const auto position = static_cast<size_t>(week);
    // With weeks = 4 and two retained counts, W2 and W3 show "-"; counts past `weeks` are dropped.
    row.push_back(position < cohort.Retained.size() ? std::to_string(cohort.Retained[position]) : "-");
  }
  return row;
}

}  // namespace

void statsCohorts(App& app, const std::string& sitePath, int64_t weeks) {
  CohortsResponse answer;
  const std::string body = app.client().getJSON(fmt::format("{}/stats/cohorts?weeks={}", sitePath, weeks), answer);
  // Comes after decoding, so a misshapen answer fails under --json too.
  if (app.globals.jsonOut) return printJSON(app.out, body);

  fields(app.out, {{"IDENTITY", answer.Identity},
                   {"DEVICES", std::to_string(answer.Devices)},
                   {"CONSENT COVERAGE", pct(answer.Coverage)}});
  app.out << '\n';
  std::vector<Row> rows;
  rows.reserve(answer.Cohorts.size());
  // Moves the texts out of `answer.Cohorts`; don't read them afterwards.
  for (CohortRow& cohort : answer.Cohorts) rows.push_back(matrixRow(cohort, answer.Weeks));
  table(app.out, matrixHeaders(answer.Weeks), rows);
  printCaveats(app.out, answer.Caveats);
}

}  // namespace quarnel
