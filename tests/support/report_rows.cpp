/*
 * Parses a run's standard output as JSON and copies each check's three fields into a Line,
 * throwing on malformed JSON or missing keys.
 */
#include "support/report_rows.h"

#include <nlohmann/json.hpp>

namespace quarnel::testing {

std::vector<Line> checksOf(const RunResult& result) {
  const nlohmann::json report = nlohmann::json::parse(result.out);
  std::vector<Line> lines;
  for (const nlohmann::json& check : report.at("checks")) {
    lines.push_back({check.at("name"), check.at("status"), check.at("detail")});
  }
  return lines;
}

}  // namespace quarnel::testing
