// Instants in UTC, their RFC 3339 text, and the clock that commands read.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

/// An instant: whole seconds since 1970-01-01T00:00:00Z plus nanoseconds (0 to 999,999,999).
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;
  auto operator<=>(const Timestamp&) const = default;
};

/// The clock commands read; tests hold it still.
using Clock = std::function<Timestamp()>;

/// The system's current time.
Timestamp systemNow();

/// The instant of a civil date and time in UTC (month 1-12, day 1-31).
Timestamp fromCivil(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0);

/// The civil UTC fields of an instant.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
Civil toCivil(Timestamp t);

/// Reads RFC 3339 with a zone ("Z" or ±HH:MM) and an optional fraction; nullopt when malformed.
std::optional<Timestamp> parseRFC3339(std::string_view text);

/// Reads a strict calendar date YYYY-MM-DD (a real day of a real month); nullopt otherwise.
std::optional<Timestamp> parseDate(std::string_view text);

/// The instant in UTC to the second, as 2026-09-01T10:00:00Z.
std::string formatRFC3339(Timestamp t);

}  // namespace quarnel
