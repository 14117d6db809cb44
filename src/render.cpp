#include "render.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "errors.h"
#include "json.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view ellipsis = "\xE2\x80\xA6";         // U+2026

// The instant 0001-01-01T00:00:00Z, which stands for "never set".
constexpr Timestamp zeroInstant{-62135596800, 0};

// Deeper nesting than this is refused rather than re-indented.
constexpr size_t maxJSONDepth = 10000;

// Whether a decoded code point (-1 for an invalid byte) must not reach a terminal.
bool unsafeCodePoint(long cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

// Whether `text` is already one clean line: no control character, no invalid byte, no blank at either end.
bool isCleanLine(std::string_view text) {
  if (trim(text).size() != text.size()) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
    } else if (unsafeCodePoint(decodeUTF8(text, pos))) {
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

// `text` with every control character and invalid byte replaced by U+FFFD, except the ASCII
// characters listed in `keep`.
std::string replaceUnsafe(std::string_view text, std::string_view keep = {}) {
  std::string safe;
  safe.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const bool kept = keep.find(text[pos]) != std::string_view::npos;
    if (unsafeCodePoint(decodeUTF8(text, pos)) && !kept) {
      safe += replacementChar;
    } else {
      safe.append(text, start, pos - start);
    }
  }
  return safe;
}

// Lines of cells as aligned columns: every cell but a line's last is padded with spaces to the width of
// its column's widest cell plus two; widths count code points.
std::string alignColumns(const std::vector<Row>& lines) {
  std::vector<size_t> widths;
  size_t textBytes = 0;
  for (const Row& line : lines) {
    if (line.size() > widths.size() + 1) widths.resize(line.size() - 1, 0);
    for (size_t i = 0; i + 1 < line.size(); ++i) widths[i] = std::max(widths[i], codePoints(line[i]));
    for (const std::string& cell : line) textBytes += cell.size();
  }
  size_t paddedWidth = 0;
  for (size_t width : widths) paddedWidth += width + 2;

  std::string out;
  out.reserve(textBytes + lines.size() * (paddedWidth + 1));
  for (const Row& line : lines) {
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      out += line[i];
      out.append(widths[i] + 2 - codePoints(line[i]), ' ');
    }
    if (!line.empty()) out += line.back();
    out += '\n';
  }
  return out;
}

// Writes `text` and a newline and flushes, throwing Failure when the stream fails.
void writeLineOrThrow(std::ostream& out, std::string_view text) {
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.put('\n');
  out.flush();
  if (!out) {
    const int error = errno;
    throw Failure("writing the output: " + std::string(error != 0 ? std::strerror(error) : "stream error"));
  }
}

// One pass over a JSON text that checks it and lays it out with two-space indentation, copying member
// names, strings and numbers byte for byte. Space after the top-level value is kept as it is.
class Reindenter {
 public:
  explicit Reindenter(std::string_view in) : in_(in) { out_.reserve(in.size() * 2 + 16); }

  /// The re-indented text, or nullopt when the input is not exactly one JSON value.
  std::optional<std::string> run() {
    bool atValue = true;
    while (atValue || !open_.empty()) {
      if (!(atValue ? startValue(atValue) : continueContainer(atValue))) return std::nullopt;
    }
    const std::string_view rest = in_.substr(pos_);
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    out_ += rest;
    return std::move(out_);
  }

 private:
  char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  void skipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\r' || in_[pos_] == '\n')) {
      ++pos_;
    }
  }

  void newline() {
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
  }

  static char closerOf(char opener) { return opener == '{' ? '}' : ']'; }

  // Copies a scalar (atValue becomes false) or opens a container; in a non-empty container it stops at
  // the first element (atValue stays true), an empty one is written whole.
  bool startValue(bool& atValue) {
    skipSpace();
    const char c = peek();
    if (c != '{' && c != '[') {
      atValue = false;
      return scalar();
    }
    if (open_.size() >= maxJSONDepth) return false;
    open_.push_back(c);
    out_ += c;
    ++pos_;
    skipSpace();
    if (peek() == closerOf(c)) {
      open_.pop_back();
      out_ += in_[pos_++];
      atValue = false;
      return true;
    }
    newline();
    atValue = true;
    return c == '[' || memberName();
  }

  // After an element of the innermost container: a comma leads to the next element, a closer ends it.
  bool continueContainer(bool& atValue) {
    skipSpace();
    const char c = peek();
    ++pos_;
    if (c == ',') {
      out_ += ',';
      newline();
      atValue = true;
      return open_.back() == '[' || memberName();
    }
    if (c != closerOf(open_.back())) return false;
    open_.pop_back();
    newline();
    out_ += c;
    return true;
  }

  // A member's name and its colon, written as "name": with one space after.
  bool memberName() {
    skipSpace();
    if (peek() != '"' || !quotedString()) return false;
    skipSpace();
    if (peek() != ':') return false;
    ++pos_;
    out_ += ": ";
    return true;
  }

  bool scalar() {
    const char c = peek();
    if (c == '"') return quotedString();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return literal("true") || literal("false") || literal("null");
  }

  bool quotedString() {
    const size_t start = pos_++;
    while (pos_ < in_.size()) {
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        out_.append(in_, start, pos_ - start);
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
      } else if (!escape()) {
        return false;
      }
    }
    return false;
  }

  // Steps over one backslash escape: \" \\ \/ \b \f \n \r \t or \u and four hex digits.
  bool escape() {
    const char kind = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
    if (kind != 'u') {
      pos_ += 2;
      return kind != '\0' && std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos;
    }
    if (pos_ + 6 > in_.size()) return false;
    const std::string_view hex = in_.substr(pos_ + 2, 4);
    pos_ += 6;
    return hex.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }

  bool number() {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return false;
    }
    out_.append(in_, start, pos_ - start);
    return true;
  }

  // Steps over one or more decimal digits.
  bool digits() {
    const size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    out_ += word;
    pos_ += word.size();
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<char> open_;
};

}  // namespace

void table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  if (rows.empty()) {
    out << "(none)\n";
    return;
  }
  std::vector<Row> lines;
  lines.reserve(rows.size() + 1);
  lines.push_back(headers);
  for (const Row& row : rows) {
    Row& line = lines.emplace_back();
    line.reserve(row.size());
    for (const std::string& cell : row) line.push_back(oneLine(cell));
  }
  out << alignColumns(lines);
}

void fields(std::ostream& out, const Pairs& pairs) {
  std::vector<Row> lines;
  lines.reserve(pairs.size());
  for (const auto& [label, value] : pairs) lines.push_back({label, oneLine(value)});
  out << alignColumns(lines);
}

void printJSON(std::ostream& out, std::string_view body) {
  if (trim(body).empty()) {
    writeLineOrThrow(out, "null");
    return;
  }
  const std::optional<std::string> indented = Reindenter(body).run();
  std::string_view text = indented ? std::string_view(*indented) : body;
  text.remove_suffix(text.size() - (text.find_last_not_of('\n') + 1));
  writeLineOrThrow(out, text);
}

void printValue(std::ostream& out, const nlohmann::ordered_json& value) {
  writeLineOrThrow(out, toIndentedJSON(value));
}

std::string oneLine(std::string_view text) {
  if (isCleanLine(text)) return std::string(text);
  const std::string flat = flattenBreaks(text);
  return replaceUnsafe(trim(flat));
}

std::string cleanBlock(std::string_view text) { return replaceUnsafe(joinCRLF(text), "\n\t"); }

std::string orDash(std::string text) { return trim(text).empty() ? "-" : std::move(text); }

std::string clip(std::string_view text, size_t width) {
  std::string line = oneLine(text);
  if (codePoints(line) <= width) return line;
  size_t end = 0;
  for (size_t kept = 1; kept < width; ++kept) decodeUTF8(line, end);
  line.resize(end);
  line += ellipsis;
  return line;
}

std::string fmtTime(const std::optional<Timestamp>& t) {
  if (!t || *t == zeroInstant) return "-";
  const Civil c = toCivil(*t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}Z", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace quarnel
