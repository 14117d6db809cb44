// The rows of the doctor's report as its JSON form gives them, for the tests that read it row by row.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"

namespace quarnel::testing {

/// One row of the report: the check, its status word and its detail.
struct Line {
  std::string name;
  std::string status;
  std::string detail;
  bool operator==(const Line&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << "{" << line.name << " | " << line.status << " | " << line.detail << "}";
  }
};

/// The rows of a report printed with --json, in report order.
std::vector<Line> checksOf(const RunResult& result);

}  // namespace quarnel::testing
