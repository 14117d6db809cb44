#include "text.h"

#include <locale.h>
#include <wchar.h>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include <fmt/format.h>

#include "scan.h"

namespace quarnel {

long decodeUTF8(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  long cp = 0;
  long min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return -1;
  }
  if (pos + len > s.size()) {
    ++pos;
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += len;
  return cp;
}

void appendUTF8(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const long cp = decodeUTF8(s, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
    } else if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", cp);
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0x061C ||
               cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string orDash(std::string text) { return trim(text).empty() ? "-" : std::move(text); }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

long lowerCase(long cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
  const locale_t loc = utf8Locale();
  return loc == static_cast<locale_t>(nullptr) ? cp : static_cast<long>(towlower_l(static_cast<wint_t>(cp), loc));
}

long foldCase(long cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
  const locale_t loc = utf8Locale();
  if (loc == static_cast<locale_t>(nullptr) || cp < 0) return cp;
  // Upper then lower maps every member of a simple case-folding orbit (k, K, the Kelvin sign) to one.
  return static_cast<long>(towlower_l(towupper_l(static_cast<wint_t>(cp), loc), loc));
}

}  // namespace

std::string unicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const long cp = decodeUTF8(s, pos);
    if (cp < 0) {
      out.append(s.substr(start, pos - start));
    } else {
      appendUTF8(out, lowerCase(cp));
    }
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Two ASCII characters fold to their ASCII lower case: compared without decoding or the locale, so
    // that a member name unlike every one a record declares is told apart at its first letters.
    if (const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        (x | y) < 0x80) {
      if (x != y && (x | 0x20) != (y | 0x20)) return false;
      if (x != y && ((x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
      ++i, ++j;
      continue;
    }
    const size_t si = i;
    const size_t sj = j;
    const long ca = decodeUTF8(a, i);
    const long cb = decodeUTF8(b, j);
    if (ca < 0 || cb < 0) {
      if (a.substr(si, i - si) != b.substr(sj, j - sj)) return false;
      continue;
    }
    if (ca != cb && foldCase(ca) != foldCase(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) {
    if (s.size() - pos >= sizeof(uint64_t) && scan::asciiWord(scan::wordAt(s.data() + pos))) {
      // Eight ASCII characters at once; the loop counts the last of them.
      pos += sizeof(uint64_t);
      n += sizeof(uint64_t) - 1;
    } else if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
    } else {
      decodeUTF8(s, pos);
    }
  }
  return n;
}

namespace {

/// The terminal widths of code points while it lives: wcwidth reads the calling thread's locale,
/// which this switches to the UTF-8 one and back.
class ColumnCounter {
 public:
  ColumnCounter() : previous_(uselocale(utf8Locale())) {}
  ~ColumnCounter() { uselocale(previous_); }
  ColumnCounter(const ColumnCounter&) = delete;
  ColumnCounter& operator=(const ColumnCounter&) = delete;

  /// The columns of the code point `cp` (-1 for an invalid byte).
  size_t of(long cp) const {
    if (cp < 0) return 1;
    const int width = wcwidth(static_cast<wchar_t>(cp));
    return width < 0 ? 1 : static_cast<size_t>(width);
  }

 private:
  locale_t previous_;
};

}  // namespace

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

size_t displayWidth(std::string_view s) {
  if (isASCII(s)) return s.size();
  const ColumnCounter counter;
  size_t columns = 0;
  for (size_t pos = 0; pos < s.size();) {
    // An ASCII character takes one column, NUL none, as wcwidth and `of` count them, without the call.
    if (const unsigned char byte = static_cast<unsigned char>(s[pos]); byte < 0x80) {
      columns += byte != 0;
      ++pos;
    } else {
      columns += counter.of(decodeUTF8(s, pos));
    }
  }
  return columns;
}

std::string fitColumns(std::string_view s, size_t columns) {
  if (displayWidth(s) <= columns) return std::string(s);
  if (columns == 0) return "";
  const ColumnCounter counter;
  size_t used = 0;
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    used += counter.of(decodeUTF8(s, pos));
    if (used > columns - 1) break;
    end = pos;
  }
  return std::string(s.substr(0, end)) + "\xE2\x80\xA6";  // U+2026
}

namespace {

/// The value of digit character `c` in bases up to 36, or 36 when it is no digit.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  return 36;
}

/// Takes a 0x, 0o, 0b or leading-zero octal prefix off `text`; returns the base it names.
unsigned takeBasePrefix(std::string_view& text) {
  if (text[0] != '0') return 10;
  if (text.size() >= 3) {
    const char marker = static_cast<char>(text[1] | 0x20);
    const unsigned base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 0;
    if (base != 0) {
      text.remove_prefix(2);
      return base;
    }
  }
  text.remove_prefix(1);
  return 8;
}

/// Reads the unsigned digits of `text` in `base` into `magnitude`, left to right; returns the
/// first problem met.
IntegerProblem readMagnitude(std::string_view text, unsigned base, uint64_t& magnitude) {
  magnitude = 0;
  for (char c : text) {
    const unsigned digit = digitValue(c);
    if (digit >= base) return IntegerProblem::Syntax;
    if (magnitude > (UINT64_MAX - digit) / base) return IntegerProblem::Range;
    magnitude = magnitude * base + digit;
  }
  return IntegerProblem::None;
}

}  // namespace

IntegerProblem readInteger(std::string_view text, int64_t& value, IntegerBase base) {
  const bool negative = startsWith(text, "-");
  if (negative || startsWith(text, "+")) text.remove_prefix(1);
  if (text.empty()) return IntegerProblem::Syntax;
  const unsigned radix = base == IntegerBase::Prefixed ? takeBasePrefix(text) : 10;
  uint64_t magnitude = 0;
  if (const IntegerProblem problem = readMagnitude(text, radix, magnitude); problem != IntegerProblem::None) {
    return problem;
  }
  constexpr uint64_t limit = uint64_t{1} << 63;
  if (magnitude > limit || (magnitude == limit && !negative)) return IntegerProblem::Range;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return IntegerProblem::None;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(separator, start), text.size());
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string cleanPath(std::string_view path) {
  const bool rooted = startsWith(path, "/");
  std::vector<std::string> kept;
  for (const std::string_view element : split(path, '/')) {
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.emplace_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.emplace_back(element);
    }
  }
  const std::string body = join(kept, "/");
  if (rooted) return "/" + body;
  return body.empty() ? "." : body;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  size_t size = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
  for (const std::string& part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// ---- Cleaning outside text for the terminal ----

namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD";  // U+FFFD

// Whether a decoded code point (-1 for an invalid byte) must not reach a terminal.
bool unsafeCodePoint(long cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

// Whether a code point is a bidirectional control (a mark, embedding, override or isolate): they make a
// text display as something other than what it holds ("gro.elpmaxe" shown as "example.org").
bool bidiControl(long cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Whether a code point is the line or paragraph separator, which some terminals and viewers break on.
bool separator(long cp) { return cp == 0x2028 || cp == 0x2029; }

bool unsafeInLine(long cp) { return unsafeCodePoint(cp) || bidiControl(cp) || separator(cp); }

// The bytes of a text of one to seven bytes as one word, each byte kept at least once and the rest
// printable ASCII, so that scan::printableWord judges the text: two overlapping loads of four bytes, or the
// first, middle and last byte of a shorter text.
uint64_t shortWord(std::string_view text) {
  const size_t size = text.size();
  if (size >= 4) {
    uint32_t head = 0, tail = 0;
    std::memcpy(&head, text.data(), sizeof head);
    std::memcpy(&tail, text.data() + size - sizeof tail, sizeof tail);
    return head | uint64_t{tail} << 32;
  }
  const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(text[i])}; };
  constexpr uint64_t filler = 0x4141414141000000;  // "A"s above the three bytes
  return filler | byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
}

// Whether `text` holds nothing that lineSafe would replace.
bool isSafeLine(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= sizeof(uint64_t) && scan::printableWord(scan::wordAt(text.data() + pos))) {
      pos += sizeof(uint64_t);
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
    } else if (unsafeInLine(decodeUTF8(text, pos))) {
      return false;
    }
  }
  return true;
}

// `text` with each CR LF pair, each remaining LF and each tab replaced by one space.
std::string flattenBreaks(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      flat += ' ';
      ++i;
    } else {
      flat += (c == '\n' || c == '\t') ? ' ' : c;
    }
  }
  return flat;
}

// `text` with each CR LF pair replaced by one line feed.
std::string joinCRLF(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined += text[i];
  }
  return joined;
}

// `text` with every code point that `unsafe` names, and every invalid byte, replaced by U+FFFD, except
// the ASCII characters listed in `keep`.
std::string replaceUnsafe(std::string_view text, bool (*unsafe)(long), std::string_view keep = {}) {
  std::string safe;
  safe.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const bool kept = keep.find(text[pos]) != std::string_view::npos;
    if (unsafe(decodeUTF8(text, pos)) && !kept) {
      safe += replacementChar;
    } else {
      safe.append(text, start, pos - start);
    }
  }
  return safe;
}

}  // namespace

bool isCleanLine(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";  // what trim takes off
  if (!text.empty() &&
      (blanks.find(text.front()) != std::string_view::npos || blanks.find(text.back()) != std::string_view::npos)) {
    return false;
  }
  return isSafeLine(text);
}

bool isPlainLine(std::string_view text) {
  const size_t size = text.size();
  if (size == 0) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  if (size < sizeof(uint64_t)) return scan::printableWord(shortWord(text));
  // Whole words, then the last eight bytes, which may overlap the words before them.
  for (size_t pos = 0; pos + sizeof(uint64_t) < size; pos += sizeof(uint64_t)) {
    if (!scan::printableWord(scan::wordAt(text.data() + pos))) return false;
  }
  return scan::printableWord(scan::wordAt(text.data() + size - sizeof(uint64_t)));
}

LineCut cutLine(std::string_view line, size_t width) {
  const ColumnCounter counter;
  const size_t keptIfCut = width == 0 ? 0 : width - 1;
  LineCut cut{0, true, 0};
  size_t columns = 0;
  for (size_t pos = 0, points = 0; pos < line.size(); ++points) {
    if (points + sizeof(uint64_t) <= keptIfCut && line.size() - pos >= sizeof(uint64_t) &&
        scan::asciiWord(scan::wordAt(line.data() + pos))) {
      // Eight ASCII characters short of the cut at once; the loop counts the last of them.
      pos += sizeof(uint64_t);
      points += sizeof(uint64_t) - 1;
      columns += sizeof(uint64_t);
      continue;
    }
    if (points == keptIfCut) cut.kept = pos, cut.columns = columns;
    if (points == width) {
      // A code point beyond `width`: the line is cut.
      cut.columns += counter.of(0x2026);
      return cut;
    }
    // A clean line holds no NUL nor other control: an ASCII character takes one column.
    if (static_cast<unsigned char>(line[pos]) < 0x80) {
      ++columns;
      ++pos;
    } else {
      columns += counter.of(decodeUTF8(line, pos));
    }
  }
  return {line.size(), false, columns};
}

std::string lineSafe(std::string_view text) {
  if (isSafeLine(text)) return std::string(text);
  return replaceUnsafe(flattenBreaks(text), unsafeInLine);
}

std::string oneLine(std::string_view text) {
  if (isCleanLine(text)) return std::string(text);
  const std::string flat = flattenBreaks(text);
  return replaceUnsafe(trim(flat), unsafeInLine);
}

std::string cleanBlock(std::string_view text) { return replaceUnsafe(joinCRLF(text), unsafeInLine, "\n\t"); }

}  // namespace quarnel
