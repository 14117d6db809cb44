#include "render.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "errors.h"
#include "json.h"
#include "json_layout.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";         // U+2026

// The instant 0001-01-01T00:00:00Z, which stands for "never set".
constexpr Timestamp zeroInstant{-62135596800, 0};

// Output is handed to the stream in pieces of about this size rather than built whole.
constexpr size_t outputChunk = 64 * 1024;

// Lines of cells laid out as aligned columns: every cell but a line's last is padded with spaces to the
// width of its column's widest cell plus two; widths count terminal columns, so that a column starts
// where its header does when a cell holds wide characters. Cells are kept as views: one
// that oneLine would change is cleaned into a copy, the others are used where they stand.
class Grid {
 public:
  explicit Grid(size_t cellsExpected) { cells_.reserve(cellsExpected); }

  void startLine() { starts_.push_back(cells_.size()); }

  /// Adds a cell used as it is.
  void add(std::string_view cell) { cells_.push_back(cell); }

  /// Adds a cell passed through oneLine.
  void addClean(std::string_view cell) {
    if (isCleanLine(cell)) {
      add(cell);
    } else {
      add(cleaned_.emplace_back(oneLine(cell)));
    }
  }

  /// Draws the cell added last in the colour `sgr` (an SGR parameter; empty leaves it plain).
  void colourLast(std::string_view sgr) {
    if (sgr.empty()) return;
    colours_.resize(cells_.size());
    colours_.back() = sgr;
  }

  /// Writes the lines. A failed write is not reported here but stays on the stream, and run() turns it
  /// into exit code 2 and one error line once the command is done. Throws Failure, having written
  /// nothing, when the padded lines would be out of proportion to the text of their cells.
  void write(std::ostream& out) {
    const std::vector<size_t> widths = columnWidths();
    checkBudget(widths);
    std::string chunk;
    chunk.reserve(outputChunk + 256);
    for (size_t line = 0; line < starts_.size(); ++line) {
      const size_t begin = starts_[line];
      const size_t end = line + 1 < starts_.size() ? starts_[line + 1] : cells_.size();
      for (size_t i = begin; i < end; ++i) {
        appendCell(chunk, i);
        if (i + 1 < end) chunk.append(widths[i - begin] + 2 - cellWidths_[i], ' ');
      }
      chunk += '\n';
      if (chunk.size() >= outputChunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
      }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }

 private:
  // The widest cell of each column, the last cell of every line left out; keeps each cell's width.
  std::vector<size_t> columnWidths() {
    std::vector<size_t> widths;
    cellWidths_.assign(cells_.size(), 0);
    for (size_t line = 0; line < starts_.size(); ++line) {
      const size_t begin = starts_[line];
      const size_t end = line + 1 < starts_.size() ? starts_[line + 1] : cells_.size();
      if (end - begin > widths.size() + 1) widths.resize(end - begin - 1, 0);
      for (size_t i = begin; i + 1 < end; ++i) {
        cellWidths_[i] = displayWidth(cells_[i]);
        widths[i - begin] = std::max(widths[i - begin], cellWidths_[i]);
      }
    }
    return widths;
  }

  // Refuses lines whose padding would make them more than layoutBudgetFactor times the size of their
  // cells' text (plus an allowance): one long cell among many lines would pad every one of them.
  void checkBudget(const std::vector<size_t>& widths) const {
    size_t text = 0;
    for (const std::string_view cell : cells_) text += cell.size();
    const size_t budget = layoutBudgetFactor * text + layoutAllowance;
    size_t size = text;
    for (size_t line = 0; line < starts_.size(); ++line) {
      const size_t begin = starts_[line];
      const size_t end = line + 1 < starts_.size() ? starts_[line + 1] : cells_.size();
      for (size_t i = begin; i + 1 < end; ++i) size += widths[i - begin] + 2 - cellWidths_[i];
      if (++size > budget) {
        throw Failure(fmt::format("the output laid out in columns would be more than {} times the size of its text; "
                                  "refusing to print it",
                                  layoutBudgetFactor));
      }
    }
  }

  // The cell, inside its colour escapes when it has a colour; the escapes take no column width.
  void appendCell(std::string& chunk, size_t i) const {
    const std::string_view sgr = i < colours_.size() ? colours_[i] : std::string_view();
    if (sgr.empty()) {
      chunk += cells_[i];
      return;
    }
    chunk.append("\x1b[").append(sgr).append("m").append(cells_[i]).append("\x1b[0m");
  }

  std::vector<std::string_view> cells_;
  // The SGR parameter of each cell up to the last coloured one; empty for a plain cell.
  std::vector<std::string_view> colours_;
  std::vector<size_t> cellWidths_;
  std::vector<size_t> starts_;
  std::deque<std::string> cleaned_;
};

// Ends what was written with a newline and flushes, throwing Failure when the stream has failed on the
// way; errno is to be cleared before the first write.
void endLineOrThrow(std::ostream& out) {
  out.put('\n');
  out.flush();
  if (!out) {
    const int error = errno;
    throw Failure("writing the output: " + std::string(error != 0 ? std::strerror(error) : "stream error"));
  }
}

// Writes `text` and a newline and flushes, throwing Failure when the stream fails.
void writeLineOrThrow(std::ostream& out, std::string_view text) {
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  endLineOrThrow(out);
}

}  // namespace

void table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           const std::optional<ColumnColour>& colour) {
  if (rows.empty()) {
    out << "(none)\n";
    return;
  }
  Grid grid((rows.size() + 1) * headers.size());
  grid.startLine();
  for (const std::string& header : headers) grid.add(header);
  for (const Row& row : rows) {
    grid.startLine();
    for (size_t i = 0; i < row.size(); ++i) {
      grid.addClean(row[i]);
      if (colour && colour->column == i) grid.colourLast(colour->colourOf(row[i]));
    }
  }
  grid.write(out);
}

void fields(std::ostream& out, const Pairs& pairs) {
  Grid grid(pairs.size() * 2);
  for (const auto& [label, value] : pairs) {
    grid.startLine();
    grid.add(label);
    grid.addClean(value);
  }
  grid.write(out);
}

namespace {

void printJSON(std::ostream& out, std::string_view body, Lexed lexed) {
  if (trim(body).empty()) {
    writeLineOrThrow(out, "null");
    return;
  }
  errno = 0;
  if (!writeJSONLayout(out, body, lexed)) {
    // Not JSON: shown as received, but cleaned as every other text from outside.
    body.remove_suffix(body.size() - (body.find_last_not_of('\n') + 1));
    const std::string shown = cleanBlock(body);
    out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  }
  endLineOrThrow(out);
}

}  // namespace

void printJSON(std::ostream& out, std::string_view body) { printJSON(out, body, Lexed::no); }

void printJSON(std::ostream& out, const JSONAnswer& answer) { printJSON(out, answer.text, answer.lexed); }

void printValue(std::ostream& out, const nlohmann::ordered_json& value) {
  writeLineOrThrow(out, toIndentedJSON(value));
}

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
  if (c.year < 0 || c.year > 9999) {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}Z", c.year, c.month, c.day, c.hour, c.minute);
  }
  // The common case by hand: tables print one per row, and this is many times quicker than formatting.
  std::string text = "0000-00-00 00:00Z";
  const auto put = [&text](size_t at, int64_t value, size_t digits) {
    for (size_t i = digits; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, c.year, 4);
  put(5, c.month, 2);
  put(8, c.day, 2);
  put(11, c.hour, 2);
  put(14, c.minute, 2);
  return text;
}

}  // namespace quarnel
