#include "roff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "errors.h"
#include "text.h"

namespace quarnel {

namespace {

/// `text` with roff's escape character and hyphens escaped and non-ASCII characters named, for
/// anywhere on a text line but its start.
std::string escapeCharacters(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    const long cp = decodeUTF8(text, pos);
    out += fmt::format("\\[u{:04X}]", cp < 0 ? 0xFFFD : cp);
  }
  return out;
}

/// `lines` of roff text, each that begins with a control character made a text line.
std::string textLines(std::string_view lines) {
  std::string out;
  for (const std::string_view line : split(lines, '\n')) {
    if (startsWith(line, ".") || startsWith(line, "'")) out += "\\&";
    out += std::string(line) + "\n";
  }
  return out;
}

/// Markdown's inline text as roff: code spans and strong emphasis in bold, a link as its text, a
/// backslash escape as the character it escapes. Within `bold` text (a tag) code keeps that font.
std::string inlineRoff(std::string_view text, bool bold) {
  std::string out;
  std::string plain;
  const auto flush = [&] {
    out += escapeCharacters(plain);
    plain.clear();
  };
  const auto emphasised = [&](std::string_view inner) {
    flush();
    out += bold ? escapeCharacters(inner) : "\\fB" + escapeCharacters(inner) + "\\fR";
  };
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view rest = text.substr(pos);
    if (startsWith(rest, "`") && rest.find('`', 1) != std::string_view::npos) {
      const size_t close = rest.find('`', 1);
      emphasised(rest.substr(1, close - 1));
      pos += close + 1;
    } else if (startsWith(rest, "**") && rest.find("**", 2) != std::string_view::npos) {
      const size_t close = rest.find("**", 2);
      emphasised(rest.substr(2, close - 2));
      pos += close + 2;
    } else if (const size_t close = rest.find(']'); startsWith(rest, "[") && close != std::string_view::npos &&
                                                    startsWith(rest.substr(close + 1), "(") &&
                                                    rest.find(')', close) != std::string_view::npos) {
      flush();
      out += inlineRoff(rest.substr(1, close - 1), bold);
      pos += rest.find(')', close) + 1;
    } else if (rest.size() > 1 && rest[0] == '\\' && std::ispunct(static_cast<unsigned char>(rest[1]))) {
      plain += rest[1];
      pos += 2;
    } else {
      plain += rest[0];
      ++pos;
    }
  }
  flush();
  return out;
}

bool isFence(std::string_view line) { return startsWith(trim(line), "```"); }
bool isTableRow(std::string_view line) { return startsWith(trim(line), "|"); }
bool isItem(std::string_view line) { return startsWith(line, "- "); }
bool isHeading(std::string_view line) { return startsWith(line, "#"); }
bool isBlank(std::string_view line) { return trim(line).empty(); }

/// The lines of a Markdown text, read block by block.
class Blocks {
 public:
  explicit Blocks(std::string_view markdown) : lines_(split(markdown, '\n')) {}

  /// The roff of every block, in order.
  std::string roff() {
    while (next_ < lines_.size()) {
      const std::string_view line = lines_[next_];
      if (isBlank(line)) {
        ++next_;
      } else if (isFence(line)) {
        codeBlock();
      } else if (isTableRow(line)) {
        table();
      } else if (isHeading(line)) {
        ++next_;
        out_ += ".SS " + roffHeading(trim(line.substr(std::min(line.find_first_not_of('#'), line.size())))) + "\n";
        sectionStart_ = true;
      } else if (isItem(line)) {
        flowing(".IP \\(bu 2\n", line.substr(2));
      } else {
        flowing(sectionStart_ ? "" : ".PP\n", line);
      }
    }
    return out_;
  }

 private:
  /// A paragraph or a list item, opened by `macro`: `first`, and the lines after it up to a blank line
  /// or the start of another block.
  void flowing(std::string_view macro, std::string_view first) {
    std::string text(trim(first));
    for (++next_; next_ < lines_.size(); ++next_) {
      const std::string_view line = lines_[next_];
      if (isBlank(line) || isFence(line) || isTableRow(line) || isHeading(line) || isItem(line)) break;
      text += "\n" + std::string(trim(line));
    }
    out_ += std::string(macro) + textLines(inlineRoff(text, false));
    sectionStart_ = false;
  }

  /// A fenced code block: its lines as they stand, indented and unfilled.
  void codeBlock() {
    std::string body;
    for (++next_; next_ < lines_.size() && !isFence(lines_[next_]); ++next_) {
      body += textLines(escapeCharacters(lines_[next_]));
    }
    if (next_ == lines_.size()) throw Failure("a code block of the manual page's text is not closed");
    ++next_;
    out_ += (sectionStart_ ? "" : ".PP\n") + std::string(".RS 4\n.nf\n") + body + ".fi\n.RE\n";
    sectionStart_ = false;
  }

  /// A table of two columns: a tagged paragraph for each row after the header and its rule.
  void table() {
    for (size_t row = 0; next_ < lines_.size() && isTableRow(lines_[next_]); ++row, ++next_) {
      const std::vector<std::string> cells = cellsOf(lines_[next_]);
      if (cells.size() != 2) {
        throw Failure(
            fmt::format("the manual page's tables have two columns, not {}: {}", cells.size(), quote(lines_[next_])));
      }
      if (row < 2) continue;
      out_ +=
          ".TP\n" + textLines("\\fB" + inlineRoff(cells[0], true) + "\\fR") + textLines(inlineRoff(cells[1], false));
    }
    sectionStart_ = false;
  }

  /// The cells of a table row, trimmed, with "\|" read as "|".
  static std::vector<std::string> cellsOf(std::string_view row) {
    std::vector<std::string> cells;
    std::string cell;
    row = trim(row);
    for (size_t pos = 1; pos < row.size(); ++pos) {
      if (row[pos] == '\\' && pos + 1 < row.size() && row[pos + 1] == '|') {
        cell += '|';
        ++pos;
      } else if (row[pos] == '|') {
        cells.emplace_back(trim(cell));
        cell.clear();
      } else {
        cell += row[pos];
      }
    }
    if (!trim(cell).empty()) cells.emplace_back(trim(cell));
    return cells;
  }

  std::vector<std::string_view> lines_;
  size_t next_ = 0;
  std::string out_;
  /// Whether nothing has been written since the section's heading, so a paragraph needs no macro.
  bool sectionStart_ = true;
};

}  // namespace

std::string roffEscape(std::string_view text) {
  const bool control = startsWith(text, ".") || startsWith(text, "'");
  return (control ? "\\&" : "") + escapeCharacters(text);
}

std::string roffHeading(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(' ') == std::string::npos ? upper : "\"" + upper + "\"";
}

std::string roffFromMarkdown(std::string_view markdown) { return Blocks(markdown).roff(); }

}  // namespace quarnel
