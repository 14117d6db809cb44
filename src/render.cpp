#include "render.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "errors.h"
#include "jq_filter.h"
#include "json.h"
#include "json_layout.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026

// The instant 0001-01-01T00:00:00Z, which stands for "never set".
constexpr Timestamp zeroInstant{-62135596800, 0};

// Flushes, throwing Failure when the stream has failed on the way; errno is to be cleared before the
// first write.
void flushOrThrow(std::ostream& out) {
  out.flush();
  if (!out) {
    const int error = errno;
    throw Failure("writing the output: " + std::string(error != 0 ? std::strerror(error) : "stream error"));
  }
}

// Ends what was written with a newline and flushes, throwing Failure when the stream has failed on the
// way; errno is to be cleared before the first write.
void endLineOrThrow(std::ostream& out) {
  out.put('\n');
  flushOrThrow(out);
}

// Writes what the --jq expression of `out` makes of the JSON text `json` and returns true; false,
// having written nothing, when `out` has none.
bool printFiltered(std::ostream& out, std::string_view json) {
  JqFilter* filter = jqFilterOf(out);
  if (!filter) return false;
  errno = 0;
  filter->run(out, json);
  flushOrThrow(out);
  return true;
}

// Writes `text` and a newline and flushes, throwing Failure when the stream fails.
void writeLineOrThrow(std::ostream& out, std::string_view text) {
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  endLineOrThrow(out);
}

// Appends fmtTime(t) to `out`: ASCII only, one column a byte.
void appendTime(std::string& out, const std::optional<Timestamp>& t) {
  if (!t || *t == zeroInstant) {
    out += '-';
    return;
  }
  const Civil c = toCivil(*t);
  if (c.year < 0 || c.year > 9999) {
    fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d} {:02d}:{:02d}Z", c.year, c.month, c.day, c.hour,
                   c.minute);
    return;
  }
  // The common case by hand: tables print one per row, and this is many times quicker than formatting.
  char text[] = "0000-00-00 00:00Z";
  const auto putTwoDigits = [&text](size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  putTwoDigits(0, static_cast<int>(c.year / 100));
  putTwoDigits(2, static_cast<int>(c.year % 100));
  putTwoDigits(5, c.month);
  putTwoDigits(8, c.day);
  putTwoDigits(11, c.hour);
  putTwoDigits(14, c.minute);
  out.append(text, sizeof text - 1);
}

}  // namespace

Grid::Grid(std::initializer_list<std::string_view> headers) {
  if (headers.size() == 0) return;
  startLine();
  for (const std::string_view header : headers) add(header);
}

void Grid::startLine() { starts_.push_back(cells_.size()); }

void Grid::endCell(size_t offset) { endCell(offset, displayWidth(std::string_view(text_).substr(offset))); }

void Grid::endCell(size_t offset, size_t width) {
  if (text_.size() > std::numeric_limits<uint32_t>::max()) throw Failure("the table is too large to lay out");
  cells_.push_back(
      {static_cast<uint32_t>(offset), static_cast<uint32_t>(text_.size() - offset), static_cast<uint32_t>(width)});
}

Grid& Grid::add(std::string_view cell) {
  const size_t offset = text_.size();
  put(cell);
  endCell(offset);
  return *this;
}

Grid& Grid::addPlain(std::string_view cell) {
  const size_t offset = text_.size();
  put(cell);
  endCell(offset, cell.size());
  return *this;
}

Grid& Grid::addClean(std::string_view cell) {
  if (isPlainLine(cell)) return addPlain(cell);
  return isCleanLine(cell) ? add(cell) : add(oneLine(cell));
}

Grid& Grid::addDashed(std::string_view cell) {
  if (!cell.empty() && isPlainLine(cell)) return addPlain(cell);
  return trim(cell).empty() ? addPlain("-") : addClean(cell);
}

Grid& Grid::addJoined(const std::vector<std::string>& parts, std::string_view separator, bool dash) {
  // Joined straight into the buffer; kept there when plain, else taken out and added as any other text.
  const size_t offset = text_.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) put(separator);
    put(parts[i]);
  }
  if (const std::string_view joined = std::string_view(text_).substr(offset); !joined.empty() && isPlainLine(joined)) {
    endCell(offset, joined.size());
    return *this;
  }
  const std::string joined = text_.substr(offset);
  text_.resize(offset);
  return dash ? addDashed(joined) : addClean(joined);
}

Grid& Grid::addClipped(std::string_view cell, size_t width, bool dash) {
  if (!isPlainLine(cell)) return addClippedText(cell, width, dash);
  if (dash && cell.empty()) return addPlain("-");
  if (cell.size() <= width) return addPlain(cell);
  // One byte a code point and a column: keep width - 1 of them and the ellipsis, which takes one column.
  const size_t kept = width == 0 ? 0 : width - 1;
  const size_t offset = text_.size();
  put(cell.substr(0, kept));
  put(ellipsis);
  endCell(offset, kept + 1);
  return *this;
}

Grid& Grid::addClippedText(std::string_view cell, size_t width, bool dash) {
  std::string cleaned;
  if (!isCleanLine(cell)) {
    cleaned = oneLine(cell);
    cell = cleaned;
  }
  if (dash && cell.empty()) return addPlain("-");
  const LineCut cut = cutLine(cell, width);
  const size_t offset = text_.size();
  put(cell.substr(0, cut.kept));
  if (cut.ellipsis) put(ellipsis);
  endCell(offset, cut.columns);
  return *this;
}

Grid& Grid::addTime(const std::optional<Timestamp>& t) {
  const size_t offset = text_.size();
  appendTime(text_, t);
  endCell(offset, text_.size() - offset);
  return *this;
}

Grid& Grid::addNumber(int64_t n) {
  char digits[24];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  return addPlain(std::string_view(digits, static_cast<size_t>(end - digits)));
}

void Grid::colourLast(std::string_view sgr) {
  if (sgr.empty()) return;
  colours_.resize(cells_.size());
  colours_.back() = sgr;
}

void Grid::keepLines(size_t count) {
  if (count >= starts_.size()) return;
  const Cell& first = cells_[starts_[count]];
  text_.resize(first.offset);
  cells_.resize(starts_[count]);
  if (colours_.size() > cells_.size()) colours_.resize(cells_.size());
  starts_.resize(count);
}

void Grid::write(std::ostream& out) const {
  // The widest cell of each column, the last cell of every line left out, and the size of the whole.
  std::vector<size_t> widths;
  const auto lineEnd = [&](size_t line) { return line + 1 < starts_.size() ? starts_[line + 1] : cells_.size(); };
  for (size_t line = 0; line < starts_.size(); ++line) {
    const size_t begin = starts_[line], end = lineEnd(line);
    if (end - begin > widths.size() + 1) widths.resize(end - begin - 1, 0);
    for (size_t i = begin; i + 1 < end; ++i) widths[i - begin] = std::max<size_t>(widths[i - begin], cells_[i].width);
  }
  // The columns cell `i` of a line starting at cell `begin` takes, its padding included.
  const auto padded = [&](size_t i, size_t begin) {
    if (fixed_.empty()) return widths[i - begin] + 2;
    return std::max<size_t>(i - begin < fixed_.size() ? fixed_[i - begin] : 0, cells_[i].width) + 2;
  };
  // Lines whose padding would make them more than layoutBudgetFactor times the size of their cells'
  // text (plus an allowance) are refused: one long cell among many lines would pad every one of them.
  constexpr std::string_view colourEnd = "\x1b[0m";
  size_t text = 0, laidOut = 0, colours = 0;
  for (size_t line = 0; line < starts_.size(); ++line) {
    const size_t begin = starts_[line], end = lineEnd(line);
    for (size_t i = begin; i < end; ++i) {
      const Cell& cell = cells_[i];
      text += cell.size;
      laidOut += cell.size + (i + 1 < end ? padded(i, begin) - cell.width : 0);
      if (const std::string_view sgr = colourOf(i); !sgr.empty()) colours += 3 + sgr.size() + colourEnd.size();
    }
    ++laidOut;
  }
  if (laidOut > layoutBudgetFactor * text + layoutAllowance) {
    throw Failure(
        fmt::format("the output laid out in columns would be more than {} times the size of its text; "
                    "refusing to print it",
                    layoutBudgetFactor));
  }
  // The buffer starts as spaces, so that padding is only stepped over; the walk below puts exactly the
  // bytes counted above.
  std::string lines(laidOut + colours, ' ');
  char* at = lines.data();
  const auto copy = [&at](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  for (size_t line = 0; line < starts_.size(); ++line) {
    const size_t begin = starts_[line], end = lineEnd(line);
    for (size_t i = begin; i < end; ++i) {
      const Cell& cell = cells_[i];
      const std::string_view cellText(text_.data() + cell.offset, cell.size);
      if (const std::string_view sgr = colourOf(i); sgr.empty()) {
        copy(cellText);
      } else {
        copy("\x1b[");
        copy(sgr);
        copy("m");
        copy(cellText);
        copy(colourEnd);
      }
      if (i + 1 < end) at += padded(i, begin) - cell.width;
    }
    *at++ = '\n';
  }
  out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

void writeTable(std::ostream& out, const Grid& table) {
  if (table.lines() <= 1) {
    out << "(none)\n";
    return;
  }
  table.write(out);
}

void table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           const std::optional<ColumnColour>& colour) {
  if (rows.empty()) {
    out << "(none)\n";
    return;
  }
  Grid grid;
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
  Grid grid;
  for (const auto& [label, value] : pairs) {
    grid.startLine();
    grid.add(label);
    grid.addClean(value);
  }
  grid.write(out);
}

namespace {

void printJSON(std::ostream& out, std::string_view body, const JsonChecks& checks) {
  const bool empty = trim(body).empty();
  if (printFiltered(out, empty ? "null" : body)) return;
  if (empty) {
    writeLineOrThrow(out, "null");
    return;
  }
  errno = 0;
  if (!writeJSONLayout(out, body, checks)) {
    // Not JSON: shown as received, but cleaned as every other text from outside.
    body.remove_suffix(body.size() - (body.find_last_not_of('\n') + 1));
    const std::string shown = cleanBlock(body);
    out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  }
  endLineOrThrow(out);
}

}  // namespace

void printJSON(std::ostream& out, std::string_view body) { printJSON(out, body, JsonChecks{}); }

void printJSON(std::ostream& out, const JSONAnswer& answer) { printJSON(out, answer.text, answer.checks); }

void printValue(std::ostream& out, const nlohmann::ordered_json& value) {
  if (printFiltered(out, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))) return;
  writeLineOrThrow(out, toIndentedJSON(value));
}

void printJSONLine(std::ostream& out, std::string_view line) {
  if (JqFilter* filter = jqFilterOf(out)) return filter->run(out, line);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.put('\n');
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
  std::string text;
  appendTime(text, t);
  return text;
}

}  // namespace quarnel
