#include "json_cursor.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>

namespace quarnel {

namespace {

// The magnitude of a run of at most 20 decimal digits; false when it does not fit 64 bits.
bool magnitude(std::string_view digits, uint64_t& value) {
  if (digits.size() > 20) return false;
  value = 0;
  for (const char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

JsonCursor::JsonCursor(std::string_view text)
    : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {
  if (text.starts_with("\xEF\xBB\xBF")) pos_ += 3;  // a byte order mark, which the tree skips too
  // The cursor reads a text whole or not at all, and only strings may hold bytes beyond ASCII: their
  // UTF-8 is checked here at once, not string by string.
  if (!jsonlex::wellFormedUTF8(pos_, end_)) throw GiveUp{};
}

// Into an array or object; counts its opener, and the closer of an empty one (counting that only when it
// comes would cost a step for every container).
void JsonCursor::enter() {
  if (++depth_ > maxJSONDepth) throw GiveUp{};
  outline_.deepest = std::max(outline_.deepest, depth_);
  outline_.marks += 2;
}

bool JsonCursor::boolean() {
  const char c = next();
  if (c == 't') {
    literal("true");
    return true;
  }
  if (c == 'f') {
    literal("false");
    return false;
  }
  throw GiveUp{};
}

void JsonCursor::string(std::string& out) {
  expect('"');
  if (const ptrdiff_t length = jsonlex::shortPlainString(pos_, end_); length >= 0) {
    out.assign(pos_, static_cast<size_t>(length));
    pos_ += length + 1;
    return;
  }
  const char* start = run();
  if (pos_ < end_ && *pos_ == '"') {
    out.assign(start, pos_++);
    return;
  }
  // Escapes ahead: room for the whole rest at once, so that the text is not copied as it grows.
  out.clear();
  out.reserve(rawLength(start));
  out.append(start, pos_);
  decodeRest(&out);
}

// Past the string at the cursor that is not read in one step.
void JsonCursor::skipStringRest() {
  expect('"');
  run();
  decodeRest(nullptr);
}

// The string after its opening quote that is not read in one step.
std::string_view JsonCursor::stringViewRest(std::string& scratch) {
  const char* start = run();
  if (pos_ < end_ && *pos_ == '"') return {start, static_cast<size_t>(pos_++ - start)};
  scratch.assign(start, pos_);
  decodeRest(&scratch);
  return scratch;
}

// Steps over the run of bytes at the cursor that the string holds as they are; returns where it started.
const char* JsonCursor::run() {
  const char* start = pos_;
  pos_ = jsonlex::plainRun(pos_, end_);
  return start;
}

// Decodes the rest of a string from the end of a run, escapes and further runs, up to and past its
// closing quote; appends to `out` when there is one.
void JsonCursor::decodeRest(std::string* out) {
  for (;;) {
    if (pos_ == end_) throw GiveUp{};
    if (*pos_ == '"') {
      ++pos_;
      return;
    }
    const char* after = jsonlex::escape(pos_, end_, out);  // a control character is no escape, and fails here too
    if (!after) throw GiveUp{};
    pos_ = after;
    const char* start = run();
    if (out) out->append(start, pos_);
  }
}

// The bytes from `from` to the closing quote of the string, or to the end; the decoded text is no longer.
size_t JsonCursor::rawLength(const char* from) const {
  const size_t left = static_cast<size_t>(end_ - from);
  size_t length = 0;
  while (length < left && from[length] != '"') length += from[length] == '\\' ? 2 : 1;
  return std::min(length, left);
}

// Steps over a number; `whole` tells whether it has neither fraction nor exponent.
std::string_view JsonCursor::numberToken(bool& whole) {
  next();
  const char* start = pos_;
  const char* after = jsonlex::number(pos_, end_, whole);
  if (!after) throw GiveUp{};
  pos_ = after;
  return {start, static_cast<size_t>(pos_ - start)};
}

int64_t JsonCursor::integer() {
  bool whole = false;
  const std::string_view token = numberToken(whole);
  const bool negative = token.front() == '-';
  uint64_t value = 0;
  if (!whole || !magnitude(token.substr(negative ? 1 : 0), value)) throw GiveUp{};
  constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
  if (value > largest + (negative ? 1 : 0)) throw GiveUp{};
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

double JsonCursor::number() {
  bool whole = false;
  const std::string_view token = numberToken(whole);
  const bool negative = token.front() == '-';
  uint64_t value = 0;
  if (whole && magnitude(token.substr(negative ? 1 : 0), value)) {
    // The tree keeps such a number as a 64-bit integer and converts that.
    constexpr uint64_t smallestMagnitude = uint64_t{1} << 63;
    if (!negative) return static_cast<double>(value);
    if (value <= smallestMagnitude) return static_cast<double>(static_cast<int64_t>(0 - value));
  }
  double result = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), result);
  if (error != std::errc{} || end != token.data() + token.size()) throw GiveUp{};
  return result;
}

void JsonCursor::skip() {
  switch (next()) {
    case '"': return skipString();
    case '{': return object([this](std::string_view) { skip(); });
    case '[': return array([this] { skip(); });
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: {
      // Only the grammar: a number that no double holds (1E400) is still a number to step over.
      bool whole = false;
      numberToken(whole);
    }
  }
}

void JsonCursor::finish() {
  if (next() != '\0' || pos_ != end_) throw GiveUp{};
}

}  // namespace quarnel
