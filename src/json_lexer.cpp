#include "json_lexer.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "scan.h"
#include "text.h"

namespace quarnel::jsonlex {

namespace {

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What a surrogate escape without its partner stands for, as lenient JSON readers take it: text written
// by a website's visitors reaches the instance's answers, and one such escape must not spoil a listing.
constexpr long replacementCodePoint = 0xFFFD;

// Past one or more decimal digits, or nullptr.
const char* digits(const char* p, const char* end) {
  const char* first = p;
  while (p < end && isDigit(*p)) ++p;
  return p == first ? nullptr : p;
}

// Whether the bytes at `p` begin a character that terminalEscape names: `lead` and `next` are its
// first two bytes, and `third` the one after them (0 past the end).
bool terminalLead(unsigned char lead, unsigned char next, unsigned char third) {
  if (lead == 0x7F) return true;
  if (lead == 0xC2) return next >= 0x80 && next <= 0x9F;
  if (lead == 0xD8) return next == 0x9C;  // U+061C
  if (lead != 0xE2) return false;
  const bool mark = third == 0x8E || third == 0x8F;  // U+200E, U+200F
  return (next == 0x80 && ((third >= 0xA8 && third <= 0xAE) || mark)) ||
         (next == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// The first byte from `p` that begins a character terminalEscape names, or, with `quotes`, that is a
// quote or a backslash; `end` when there is none. Sixteen bytes at a time while there are eighteen: a
// lead byte is judged with the two bytes after it, so that the many characters that share a lead byte
// with one of those (dashes, quotation marks, no-break space) do not stop the search.
template <bool quotes>
const char* terminalStop(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 18) {
    const scan::Block first = scan::Block::at(p);
    scan::Block stops = first.equal(0x7F);
    if constexpr (quotes) stops = stops | (first.equal('"') | first.equal('\\'));
    const scan::Block twoByte = first.equal(0xC2);
    const scan::Block arabic = first.equal(0xD8);
    const scan::Block threeByte = first.equal(0xE2);
    if ((twoByte | arabic | threeByte).mask() != 0) {
      const scan::Block second = scan::Block::at(p + 1);
      const scan::Block third = scan::Block::at(p + 2);
      const scan::Block c1 = twoByte & second.within(0x80, 0x9F);
      const scan::Block letterMark = arabic & second.equal(0x9C);
      const scan::Block lineEmbeddingOrMark =
          second.equal(0x80) & (third.within(0xA8, 0xAE) | third.within(0x8E, 0x8F));
      const scan::Block isolate = second.equal(0x81) & third.within(0xA6, 0xA9);
      const scan::Block general = threeByte & (lineEmbeddingOrMark | isolate);
      stops = stops | ((c1 | letterMark) | general);
    }
    const unsigned found = stops.mask();
    if (found != 0) return p + __builtin_ctz(found);
    p += 16;
  }
#endif
  const auto byte = [end](const char* at) { return at < end ? static_cast<unsigned char>(*at) : 0; };
  for (; p < end; ++p) {
    if (quotes && (*p == '"' || *p == '\\')) return p;
    if (terminalLead(byte(p), byte(p + 1), byte(p + 2))) return p;
  }
  return p;
}

}  // namespace

long hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool highSurrogate(long cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool lowSurrogate(long cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

const char* plainRun(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a mask of the bytes that end the run.
  while (end - p >= 16) {
    const scan::Block bytes = scan::Block::at(p);
    const scan::Block stops = (bytes.equal('"') | bytes.equal('\\')) | bytes.within(0x00, 0x1F);
    if (const unsigned stopMask = stops.mask(); stopMask != 0) return p + __builtin_ctz(stopMask);
    p += 16;
  }
#endif
  while (p < end && plainBytes[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool wellFormedUTF8(const char* p, const char* end) {
#if defined(__SSE2__)
  // Text is mostly ASCII with a sequence here and there: sixty-four bytes a step until a block holds one,
  // then sixteen a step, straight to the first byte above 0x7F, until a step finds none.
  bool nearSequence = false;
  while (end - p >= 64) {
    if (!nearSequence) {
      const auto block = [p](ptrdiff_t i) { return scan::Block::at(p + 16 * i); };
      if (((block(0) | block(1)) | (block(2) | block(3))).mask() == 0) {
        p += 64;
        continue;
      }
    }
    const unsigned high = scan::Block::at(p).mask();
    if (high == 0) {
      p += 16;
      nearSequence = false;
      continue;
    }
    p += __builtin_ctz(high);
    const size_t length = sequenceLength(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end - p));
    if (length == 0) return false;
    p += length;
    nearSequence = true;
  }
#endif
  while (p < end) {
    if (end - p >= 8) {
      const uint64_t word = scan::wordAt(p);
      if (scan::asciiWord(word)) {
        p += 8;
        continue;
      }
      p += scan::firstBeyondASCII(word);
    } else if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const size_t length = sequenceLength(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end - p));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

const char* escape(const char* p, const char* end, std::string* out) {
  if (end - p < 2 || *p != '\\') return nullptr;
  const char kind = p[1];
  p += 2;
  char decoded = 0;
  switch (kind) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': break;
    default: return nullptr;
  }
  if (kind != 'u') {
    if (out) *out += decoded;
    return p;
  }
  long cp = hex4(p, end);
  if (cp < 0) return nullptr;
  p += 4;
  if (highSurrogate(cp)) {
    const long low = end - p >= 2 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2, end) : -1;
    if (lowSurrogate(low)) {
      p += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else {
      cp = replacementCodePoint;
    }
  } else if (lowSurrogate(cp)) {
    cp = replacementCodePoint;
  }
  if (out) appendUTF8(*out, cp);
  return p;
}

const char* string(const char* p, const char* end) {
  if (p == end || *p != '"') return nullptr;
  ++p;
  for (;;) {
    const char* start = p;
    p = plainRun(p, end);
    if (!wellFormedUTF8(start, p)) return nullptr;
    if (p == end) return nullptr;
    if (*p == '"') return p + 1;
    p = escape(p, end, nullptr);  // a control character is no escape, and fails here too
    if (!p) return nullptr;
  }
}

const char* terminalSuspect(const char* p, const char* end) { return terminalStop<false>(p, end); }

const char* layoutStop(const char* p, const char* end) { return terminalStop<true>(p, end); }

size_t terminalEscape(const char* p, const char* end, long& cp) {
  const auto byte = [&](ptrdiff_t i) { return i < end - p ? static_cast<unsigned char>(p[i]) : 0; };
  if (byte(0) == 0x7F) {
    cp = 0x7F;
    return 1;
  }
  if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
    cp = byte(1);
    return 2;
  }
  if (byte(0) == 0xD8 && byte(1) == 0x9C) {
    cp = 0x061C;
    return 2;
  }
  if (byte(0) == 0xE2 && (byte(1) == 0x80 || byte(1) == 0x81) && byte(2) >= 0x80 && byte(2) <= 0xBF) {
    cp = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
    const bool unsafe =
        cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    return unsafe ? 3 : 0;
  }
  return 0;
}

void appendTerminalSafe(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const char* suspect = terminalSuspect(p, end);
    out.append(p, suspect);
    if (suspect == end) return;
    long cp = 0;
    const size_t length = terminalEscape(suspect, end, cp);
    if (length == 0) {
      out += *suspect;
      p = suspect + 1;
      continue;
    }
    out += fmt::format("\\u{:04x}", cp);
    p = suspect + length;
  }
}

const char* number(const char* p, const char* end, bool& whole) {
  if (p < end && *p == '-') ++p;
  if (p < end && *p == '0') {
    ++p;
  } else if (!(p = digits(p, end))) {
    return nullptr;
  }
  whole = true;
  if (p < end && *p == '.') {
    whole = false;
    if (!(p = digits(p + 1, end))) return nullptr;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    whole = false;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!(p = digits(p, end))) return nullptr;
  }
  return p;
}

}  // namespace quarnel::jsonlex
