// Moments and calendar days as the sandbox reads and writes them: RFC 3339 texts in UTC, strict
// YYYY-MM-DD days, ISO weeks, and the relative moments ("now-3d") that keep a seed file fresh.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quarnel::sandbox {

using Time = std::chrono::sys_seconds;
using Day = std::chrono::sys_days;

/// The current moment, to the second.
Time now();

/// `moment` as RFC 3339 in UTC, e.g. "2026-06-01T12:00:00Z".
std::string formatTime(Time moment);

/// An RFC 3339 timestamp (fraction and offset allowed), or nothing when `text` is not one.
std::optional<Time> parseTime(const std::string& text);

/// A calendar day written exactly YYYY-MM-DD, or nothing.
std::optional<Day> parseDay(const std::string& text);

/// `day` as YYYY-MM-DD.
std::string formatDay(Day day);

/// The day `moment` falls on, in UTC.
Day dayOf(Time moment);

/// "now" optionally followed by signed offsets such as "-3d", "+2w4h" or "-90m", read against
/// `reference`; nothing when `text` is not of that form.
std::optional<Time> parseRelative(const std::string& text, Time reference);

/// The Monday that starts the ISO week of `day`.
Day weekStart(Day day);

/// The ISO week of `day`, e.g. "2026-W19".
std::string isoWeekLabel(Day day);

}  // namespace quarnel::sandbox
