#include "timestamp.h"

#include <chrono>

#include <fmt/format.h>

namespace quarnel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(int64_t y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// The value of the two ASCII digits at `p`, or -1 when either is no digit.
int twoDigits(const char* p) {
  const unsigned tens = static_cast<unsigned char>(p[0]) - unsigned{'0'};
  const unsigned ones = static_cast<unsigned char>(p[1]) - unsigned{'0'};
  return tens < 10 && ones < 10 ? static_cast<int>(tens * 10 + ones) : -1;
}

// Whether `value` lies in [min, max]; -1, a pair that was no digits, lies below every range read here.
bool within(int value, int min, int max) { return value >= min && value <= max; }

// Reads YYYY-MM-DD at the start of `s` into its fields, checking the day against the month.
bool readDate(std::string_view s, int& y, int& m, int& d) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  const int century = twoDigits(s.data()), yearOfCentury = twoDigits(s.data() + 2);
  if (century < 0 || yearOfCentury < 0) return false;
  y = century * 100 + yearOfCentury;
  m = twoDigits(s.data() + 5);
  d = twoDigits(s.data() + 8);
  return within(m, 1, 12) && within(d, 1, daysInMonth(y, m));
}

// Reads HH:MM:SS, the eight bytes at `p`, into the seconds since midnight; no leap second.
bool readTimeOfDay(const char* p, int& seconds) {
  const int h = twoDigits(p), mi = twoDigits(p + 3), sec = twoDigits(p + 6);
  if (p[2] != ':' || p[5] != ':' || !within(h, 0, 23) || !within(mi, 0, 59) || !within(sec, 0, 59)) return false;
  seconds = h * 3600 + mi * 60 + sec;
  return true;
}

// Reads a fraction of a second, "." and at least one digit, at `pos` of `s` when one starts there into
// nanoseconds, keeping its first nine digits; moves `pos` past it.
bool readFraction(std::string_view s, size_t& pos, int32_t& nanos) {
  nanos = 0;
  if (pos == s.size() || s[pos] != '.') return true;
  size_t n = 0;
  for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++n) {
    if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
  }
  for (size_t scaled = n; scaled < 9; ++scaled) nanos *= 10;
  return n > 0;
}

// Reads the zone that ends `s` at `pos`, "Z" or ±HH:MM, into the seconds it is ahead of UTC.
bool readZone(std::string_view s, size_t pos, int& offset) {
  offset = 0;
  if (pos + 1 == s.size() && s[pos] == 'Z') return true;
  if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || s[pos + 3] != ':') return false;
  const int oh = twoDigits(s.data() + pos + 1), om = twoDigits(s.data() + pos + 4);
  if (!within(oh, 0, 23) || !within(om, 0, 59)) return false;
  offset = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  return true;
}

}  // namespace

Timestamp systemNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  return {secs.count(),
          static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())};
}

Timestamp fromCivil(int64_t year, int month, int day, int hour, int minute, int second) {
  return {daysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second, 0};
}

Civil toCivil(Timestamp t) {
  int64_t days = t.seconds / 86400;
  int64_t rem = t.seconds % 86400;
  if (rem < 0) rem += 86400, --days;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return {y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60)};
}

std::optional<Timestamp> parseDate(std::string_view text) {
  int y, m, d;
  if (text.size() != 10 || !readDate(text, y, m, d)) return std::nullopt;
  return fromCivil(y, m, d);
}

std::optional<Timestamp> parseRFC3339(std::string_view s) {
  int y, mo, d, secondOfDay, offset;
  int32_t nanos;
  size_t pos = 19;
  if (!readDate(s, y, mo, d) || s.size() < 20 || s[10] != 'T' || !readTimeOfDay(s.data() + 11, secondOfDay) ||
      !readFraction(s, pos, nanos) || !readZone(s, pos, offset)) {
    return std::nullopt;
  }
  return Timestamp{daysFromCivil(y, mo, d) * 86400 + secondOfDay - offset, nanos};
}

std::string formatRFC3339(Timestamp t) {
  const Civil c = toCivil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace quarnel
