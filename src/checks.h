// The rows of the deployment checklist, which the record checks, the live probes and the reports of
// one site or of every site share.
#pragma once

#include <functional>
#include <string>

namespace quarnel {

/// One row of the checklist.
struct Check {
  std::string Name;
  /// "ok", "warn", "fail" or "skip"; only "fail" counts as a problem.
  std::string Status;
  /// One line for the operator: the finding, the value seen, or what to do.
  std::string Detail;
};

/// Told the name of a check just before it sends the request it then waits on.
using CheckStarted = std::function<void(const std::string& name)>;

}  // namespace quarnel
