#include "json_cursor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text.h"

namespace quarnel {

namespace {

// Deeper nesting is left to the tree, which has no such limit; this one keeps the stack small.
constexpr int maxDepth = 256;

constexpr uint64_t highs = 0x8080808080808080;

// The bytes a string holds as they are, UTF-8 aside: all but the quote, the backslash and control characters.
constexpr std::array<bool, 256> plainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x100; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The length of the well-formed UTF-8 sequence of two to four bytes at `p` (no overlong form, no
// surrogate, nothing above U+10FFFF), or 0 when there is none.
size_t sequenceLength(const unsigned char* p, size_t left) {
  const auto byte = [&](size_t i) { return i < left ? p[i] : 0; };
  const unsigned char lead = p[0];
  unsigned char low = 0x80, high = 0xBF;
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Whether the bytes from `p` to `end` are well-formed UTF-8.
bool wellFormed(const char* p, const char* end) {
  while (p < end) {
    uint64_t word = 0;
    if (end - p >= 8 && (std::memcpy(&word, p, sizeof word), (word & highs) == 0)) {
      p += 8;
    } else if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    } else {
      const size_t length = sequenceLength(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end - p));
      if (length == 0) return false;
      p += length;
    }
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

const char* plainRun(const char* p, const char* end, bool& beyondASCII) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a mask of the bytes that end the run, and one of the bytes above 0x7F.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const unsigned stopMask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    const unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stopMask != 0) {
      const int length = __builtin_ctz(stopMask);
      beyondASCII |= (highMask & ((1u << length) - 1)) != 0;
      return p + length;
    }
    beyondASCII |= highMask != 0;
    p += 16;
  }
#endif
  for (; p < end && plainBytes[static_cast<unsigned char>(*p)]; ++p) beyondASCII |= static_cast<unsigned char>(*p) >= 0x80;
  return p;
}

JsonCursor::JsonCursor(std::string_view text)
    : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {
  if (text.starts_with("\xEF\xBB\xBF")) pos_ += 3;  // a byte order mark, which the tree skips too
}

char JsonCursor::next() {
  while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\n' || *pos_ == '\r' || *pos_ == '\t')) ++pos_;
  return pos_ < end_ ? *pos_ : '\0';
}

void JsonCursor::expect(char c) {
  if (next() != c || pos_ == end_) throw GiveUp{};
  ++pos_;
}

void JsonCursor::enter() {
  if (++depth_ > maxDepth) throw GiveUp{};
}

void JsonCursor::literal(std::string_view word) {
  next();
  if (std::string_view(pos_, static_cast<size_t>(end_ - pos_)).substr(0, word.size()) != word) throw GiveUp{};
  pos_ += word.size();
}

bool JsonCursor::null() {
  if (next() != 'n') return false;
  literal("null");
  return true;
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

void JsonCursor::skipString() {
  expect('"');
  run();
  decodeRest(nullptr);
}

std::string_view JsonCursor::stringView(std::string& scratch) {
  expect('"');
  const char* start = run();
  if (pos_ < end_ && *pos_ == '"') return {start, static_cast<size_t>(pos_++ - start)};
  scratch.assign(start, pos_);
  decodeRest(&scratch);
  return scratch;
}

// Steps over the run of bytes at the cursor that the string holds as they are, checking that they are
// well-formed UTF-8; returns where it started.
const char* JsonCursor::run() {
  const char* start = pos_;
  bool beyondASCII = false;
  pos_ = plainRun(pos_, end_, beyondASCII);
  if (beyondASCII && !wellFormed(start, pos_)) throw GiveUp{};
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
    if (*pos_ != '\\') throw GiveUp{};  // a control character, which must be escaped
    escape(out);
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

// Decodes the backslash escape at the cursor, a surrogate pair written as two \u escapes included.
void JsonCursor::escape(std::string* out) {
  if (end_ - pos_ < 2) throw GiveUp{};
  const char kind = pos_[1];
  pos_ += 2;
  const char decoded = [kind] {
    switch (kind) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'u': return 'u';
      default: throw GiveUp{};
    }
  }();
  if (decoded != 'u') {
    if (out) *out += decoded;
    return;
  }
  const auto hex4 = [this] {
    if (end_ - pos_ < 4) throw GiveUp{};
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(pos_[i]);
      if (digit < 0) throw GiveUp{};
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  };
  long cp = hex4();
  if (cp >= 0xDC00 && cp <= 0xDFFF) throw GiveUp{};
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - pos_ < 2 || pos_[0] != '\\' || pos_[1] != 'u') throw GiveUp{};
    pos_ += 2;
    const long low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) throw GiveUp{};
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out) appendUTF8(*out, cp);
}

// Steps over a number as the JSON grammar writes it; `whole` tells whether it has neither fraction
// nor exponent.
std::string_view JsonCursor::numberToken(bool& whole) {
  next();
  const char* start = pos_;
  const auto digits = [this] {
    const char* first = pos_;
    while (pos_ < end_ && isDigit(*pos_)) ++pos_;
    if (pos_ == first) throw GiveUp{};
  };
  if (pos_ < end_ && *pos_ == '-') ++pos_;
  if (pos_ < end_ && *pos_ == '0') {
    ++pos_;
  } else {
    digits();
  }
  whole = true;
  if (pos_ < end_ && *pos_ == '.') {
    whole = false;
    ++pos_;
    digits();
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    whole = false;
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    digits();
  }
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
    default: number();
  }
}

void JsonCursor::finish() {
  if (next() != '\0' || pos_ != end_) throw GiveUp{};
}

}  // namespace quarnel
