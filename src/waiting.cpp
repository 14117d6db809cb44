/*
 * Repeats a round of checks until nothing fails or the deadline passes. The deadline is fixed
 * once, before the first round; after each failing round the time left is measured against it,
 * shown as progress and used to cap the next pause. Clock and sleep both come from `app.platform`.
 */
#include "waiting.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "render.h"
#include "terminal.h"
#include "text.h"

namespace quarnel {

namespace {

/// "still failing: <names> — <left> left", its names cleaned for a line.
std::string stillFailing(const std::vector<std::string>& failing, std::chrono::milliseconds left) {
  return fmt::format("still failing: {} — {} left", oneLine(join(failing, ", ")), spanText(left));
}

}  // namespace

std::chrono::milliseconds Pauses::next() {
  const std::chrono::milliseconds now = next_;
  // From 2000 ms with a 30000 ms cap: 2000, 3000, 4500, 6750, and so on, then 30000 for good.
  next_ = std::min(next_ * 3 / 2, longest_);
  return now;
}

std::chrono::milliseconds between(Timestamp from, Timestamp to) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  return duration_cast<milliseconds>(std::chrono::seconds(to.seconds - from.seconds) +
                                     std::chrono::nanoseconds(to.nanos - from.nanos));
}

Timestamp after(Timestamp at, std::chrono::milliseconds span) {
  const int64_t nanos = at.nanos + (span.count() % 1000) * 1000000;
  // Keeps nanos within 0 to 999999999, also for a negative span: 0.2 s moved by -1500 ms gives
  // -300000000, so one more second is borrowed and 700000000 remains.
  const int64_t carry = nanos >= 1000000000 ? 1 : nanos < 0 ? -1 : 0;
  return {at.seconds + span.count() / 1000 + carry, static_cast<int32_t>(nanos - carry * 1000000000)};
}

std::string spanText(std::chrono::milliseconds span) {
  // 1 ms reads as "1s"; a negative span as "0s".
  const int64_t total = std::max<int64_t>(0, (span.count() + 999) / 1000);
  const int64_t hours = total / 3600;
  const int64_t minutes = total / 60 % 60;
  const int64_t seconds = total % 60;
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}s", seconds);
}

bool waitUntilHealthy(App& app, std::chrono::seconds duration, const Round& round) {
  const Timestamp deadline = after(app.platform.now(), duration);
  Pauses pauses(firstPause, longestPause);
  for (;;) {
    const std::vector<std::string> failing = round();
    if (failing.empty()) return true;
    const std::chrono::milliseconds left = between(app.platform.now(), deadline);
    // Tested after the round, so even a zero duration gets one round.
    if (left <= std::chrono::milliseconds::zero()) return false;
    const std::string progress = stillFailing(failing, left);
    // Capped so that a last round still runs once the time is up.
    const std::chrono::milliseconds pause = std::min(pauses.next(), left);
    if (app.platform.stderrIsTerminal) {
      ProgressLine line(app.err, app.platform);
      line.show(progress);
      app.platform.sleep(pause);
    } else {
      // The flush shows the line before the sleep begins.
      app.err << progress << std::endl;
      app.platform.sleep(pause);
    }
  }
}

}  // namespace quarnel
