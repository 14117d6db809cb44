/*
 * Replays terminal output onto a grid of cells that grows downwards as the cursor moves. write()
 * splits the bytes into controls, escapes and characters, and put() draws the characters and keeps
 * the cursor and the pending wrap. framesOf() feeds one Screen piece by piece and copies its lines
 * after each piece.
 */
#include "support/screen.h"

#include "text.h"

namespace quarnel::testing {

namespace {

/// The columns a terminal gives `cp`, for the characters the tests draw.
size_t columnsOf(long cp) {
  const auto within = [cp](long first, long last) { return cp >= first && cp <= last; };
  if (within(0x0300, 0x036F) || within(0x200B, 0x200F)) return 0;
  if (within(0x1100, 0x115F) || within(0x2E80, 0x303E) || within(0x3041, 0x33FF) || within(0x3400, 0x4DBF) ||
      within(0x4E00, 0x9FFF) || within(0xAC00, 0xD7A3) || within(0xF900, 0xFAFF) || within(0xFF00, 0xFF60) ||
      within(0xFFE0, 0xFFE6) || within(0x1F300, 0x1F64F) || within(0x1F900, 0x1F9FF)) {
    return 2;
  }
  return 1;
}

std::string_view trimEnd(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

// Makes the cursor's row exist at full width, so callers may index any column below columns_. The
// reference holds only until lines_ grows again.
Screen::Line& Screen::line() {
  if (lines_.size() <= row_) lines_.resize(row_ + 1);
  Line& current = lines_[row_];
  if (current.size() < columns_) current.resize(columns_, " ");
  return current;
}

std::string Screen::text(const Line& line) {
  std::string joined;
  for (const std::string& cell : line) joined += cell;
  return std::string(trimEnd(joined));
}

void Screen::put(long codePoint, std::string_view text) {
  const size_t width = columnsOf(codePoint);
  if (width == 0) {  // a mark joins the character before it
    Line& current = line();
    // The character before is normally one column to the left, but with a wrap pending the cursor
    // still stands on it. At width 80, a mark after 5 narrow characters joins cell 4, and after 80
    // it joins cell 79.
    const size_t at = pendingWrap_ ? column_ : (column_ > 0 ? column_ - 1 : 0);
    current[at] += text;
    return;
  }
  // A wide character is never split: at width 80 with the cursor in column 79, 79 + 2 exceeds 80
  // and it moves to the next row.
  if (pendingWrap_ || column_ + width > columns_) {
    ++row_;
    column_ = 0;
    pendingWrap_ = false;
  }
  Line& current = line();
  current[column_] = text;
  if (width == 2) current[column_ + 1] = "";
  column_ += width;
  // Wrapping waits for the next character, so a carriage return after a full line still returns to
  // the start of that same line.
  if (column_ == columns_) {
    column_ = columns_ - 1;
    pendingWrap_ = true;
  }
}

void Screen::eraseToEndOfLine() {
  Line& current = line();
  for (size_t i = column_; i < columns_; ++i) current[i] = " ";
}

void Screen::write(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const char c = bytes[pos];
    if (c == '\r') {
      column_ = 0;
      pendingWrap_ = false;
      ++pos;
    } else if (c == '\n') {
      // Only the row changes; the column stays until a carriage return resets it.
      ++row_;
      pendingWrap_ = false;
      ++pos;
    } else if (c == '\x1b' && pos + 1 < bytes.size() && bytes[pos + 1] == '[') {
      // Parameters run up to a final byte from 0x40 to 0x7E. Only a bare "\x1b[K" erases;
      // "\x1b[2K" and "\x1b[31m" are skipped. An unfinished escape puts pos past the end, which
      // ends the loop.
      size_t end = pos + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
      if (end < bytes.size() && bytes[end] == 'K' && end == pos + 2) eraseToEndOfLine();
      pos = end + 1;
    } else {
      const size_t start = pos;
      const long cp = decodeUTF8(bytes, pos);
      put(cp, bytes.substr(start, pos - start));
    }
  }
}

std::vector<std::string> Screen::lines() const {
  std::vector<std::string> shown;
  // Line feeds can take the cursor below the last row drawn, and such rows read as empty.
  for (size_t row = 0; row <= row_; ++row) shown.push_back(row < lines_.size() ? text(lines_[row]) : "");
  return shown;
}

std::string Screen::cursorLine() const { return lines().back(); }

bool Screen::blank() const {
  for (const std::string& shown : lines()) {
    if (!shown.empty()) return false;
  }
  return true;
}

std::vector<Frame> framesOf(std::string_view bytes, size_t columns) {
  Screen screen(columns);
  std::vector<Frame> frames;
  size_t start = 0;
  while (start < bytes.size()) {
    // Searching from start + 1 passes over the carriage return that opens this piece: "ab\rcd" is
    // cut into "ab" and "\rcd".
    size_t end = bytes.find('\r', start + 1);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    screen.write(piece);
    const std::string_view drawn = piece.starts_with('\r') ? piece.substr(1) : piece;
    frames.push_back({std::string(trimEnd(drawn)), screen.lines()});
    start = end;
  }
  return frames;
}

}  // namespace quarnel::testing
