// Waiting for something on the instance to come right: the rounds of `doctor --wait`, the pauses
// between them and what standard error shows meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "timestamp.h"

namespace quarnel {

/// The pauses of a wait that repeats something until it comes right: the first is `first`, each
/// later one half as long again as the one before, up to `longest`. `doctor --wait` and `--follow`
/// both pause by it.
class Pauses {
 public:
  constexpr Pauses(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}

  /// The pause to take now; the one after it is longer.
  std::chrono::milliseconds next();

  /// Starts again from the first pause.
  void restart() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

/// The first and the longest pause between two rounds of `doctor --wait`.
inline constexpr std::chrono::milliseconds firstPause{2000};
inline constexpr std::chrono::milliseconds longestPause{30000};

/// One round of checks: the names of what still fails, empty when everything passed.
using Round = std::function<std::vector<std::string>()>;

/// Runs `round` until it finds nothing failing or `duration`, counted from the call, has passed; the
/// time a round takes counts against the duration. Pauses between rounds grow from firstPause
/// (Pauses) up to longestPause and never run past the end. Between rounds standard error shows what still
/// fails and how long is left: on a terminal on one line, erased before returning; elsewhere one line
/// per round. Returns whether the last round found everything passing.
bool waitUntilHealthy(App& app, std::chrono::seconds duration, const Round& round);

/// The milliseconds from `from` to `to`, negative when `to` comes first.
std::chrono::milliseconds between(Timestamp from, Timestamp to);

/// `at` moved on by `span`.
Timestamp after(Timestamp at, std::chrono::milliseconds span);

/// A span of time as an operator reads it, rounded up to the second: "45s", "4m10s", "1h0m5s".
std::string spanText(std::chrono::milliseconds span);

}  // namespace quarnel
