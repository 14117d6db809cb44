/*
 * Converts between text and UTC moments or days. The parsers match a whole-string pattern first,
 * then do the arithmetic, and return nothing when the pattern or a range check fails. Both
 * absolute parsers get their day from civilDay, and formatTime puts a clock part after the text of
 * formatDay. Week labels build on weekStart.
 */
#include "times.h"

#include <cstdio>
#include <regex>

namespace quarnel::sandbox {

using namespace std::chrono;

namespace {

// The callers' patterns check only digit counts, so ok() is what turns away a day such as
// 2026-02-30.
std::optional<Day> civilDay(int year, unsigned month, unsigned day) {
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date};
}

seconds unitLength(char unit) {
  switch (unit) {
    case 'w': return weeks{1};
    case 'd': return days{1};
    case 'h': return hours{1};
    case 'm': return minutes{1};
    default: return seconds{1};
  }
}

}  // namespace

Time now() { return floor<seconds>(system_clock::now()); }

std::string formatTime(Time moment) {
  // Rounding down rather than towards zero keeps the time of day non-negative for moments before
  // 1970.
  const Day day = floor<days>(moment);
  const hh_mm_ss clock{moment - day};
  char text[16];
  std::snprintf(text, sizeof text, "T%02d:%02d:%02dZ", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return formatDay(day) + text;
}

std::optional<Time> parseTime(const std::string& text) {
  static const std::regex shape(
      R"((\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:([Zz])|([+-])(\d{2}):(\d{2})))");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  const auto number = [&](int group) { return std::stoi(m[group].str()); };
  const auto day = civilDay(number(1), number(2), number(3));
  // Second 60 is refused, so a leap second does not parse. A matched fraction is never read:
  // 12:00:00.9Z gives 12:00:00.
  if (!day || number(4) > 23 || number(5) > 59 || number(6) > 59) return std::nullopt;
  Time moment = *day + hours{number(4)} + minutes{number(5)} + seconds{number(6)};
  if (m[9].matched) {
    if (number(10) > 23 || number(11) > 59) return std::nullopt;
    const minutes offset = hours{number(10)} + minutes{number(11)};
    // The offset is how far local time is ahead of UTC, so it is taken away: 12:00:00+02:00
    // becomes 10:00:00Z.
    moment -= m[9].str() == "+" ? offset : -offset;
  }
  return moment;
}

std::optional<Day> parseDay(const std::string& text) {
  static const std::regex shape(R"((\d{4})-(\d{2})-(\d{2}))");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  return civilDay(std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()));
}

std::string formatDay(Day day) {
  const year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

Day dayOf(Time moment) { return floor<days>(moment); }

std::optional<Time> parseRelative(const std::string& text, Time reference) {
  static const std::regex shape(R"(now((?:[+-](?:\d+[wdhms])+)*))");
  static const std::regex step(R"(([+-]?)(\d+)([wdhms]))");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  const std::string offsets = m[1].str();
  Time moment = reference;
  int sign = 1;
  for (std::sregex_iterator it(offsets.begin(), offsets.end(), step), end; it != end; ++it) {
    // A step without a sign keeps the last one, so "now-1d12h" goes back 36 hours. The pattern
    // makes the first step carry a sign.
    if ((*it)[1].length() > 0) sign = (*it)[1].str() == "-" ? -1 : 1;
    moment += sign * std::stoll((*it)[2].str()) * unitLength((*it)[3].str()[0]);
  }
  return moment;
}

// Weekday subtraction wraps to 0 to 6 days, so a Sunday goes back six days, not forward one.
Day weekStart(Day day) { return day - (weekday{day} - Monday); }

std::string isoWeekLabel(Day day) {
  // The week belongs to the year of its Thursday. For 2027-01-01, a Friday, that is 2026-12-31,
  // 364 days after 1 January: 364 / 7 + 1 gives 2026-W53.
  const Day thursday = weekStart(day) + days{3};
  const year isoYear = year_month_day{thursday}.year();
  const auto week = (thursday - sys_days{isoYear / January / 1}).count() / 7 + 1;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-W%02d", static_cast<int>(isoYear), static_cast<int>(week));
  return text;
}

}  // namespace quarnel::sandbox
