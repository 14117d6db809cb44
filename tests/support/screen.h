// A model of what a terminal shows after it was sent some output, to judge what a person sees rather
// than the bytes that drew it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::testing {

/// A terminal `columns` wide that wraps at its right margin as xterm does (a character written in the
/// last column leaves the cursor there; the next one goes to the next line). It takes text, carriage
/// return, line feed and the erase-in-line escape, and skips every other escape. Characters take the
/// columns a terminal gives them, from a small table of its own that holds the wide and zero-width
/// characters the tests draw (CJK, fullwidth forms, emoji; combining and zero-width marks).
class Screen {
 public:
  explicit Screen(size_t columns) : columns_(columns) {}

  /// Sends `bytes` to the terminal.
  void write(std::string_view bytes);

  /// Every line from the first to the cursor's, each without trailing blanks.
  std::vector<std::string> lines() const;

  /// The line the cursor is on, without trailing blanks.
  std::string cursorLine() const;

  /// Whether nothing but blanks is on the screen.
  bool blank() const;

 private:
  /// One cell: the UTF-8 text of the character that begins there, or nothing when a wide
  /// character to its left covers it; a blank is a space.
  using Line = std::vector<std::string>;

  void put(long codePoint, std::string_view text);
  void eraseToEndOfLine();
  Line& line();
  static std::string text(const Line& line);

  size_t columns_;
  std::vector<Line> lines_;
  size_t row_ = 0;
  size_t column_ = 0;
  bool pendingWrap_ = false;
};

/// Each picture that output drawn in place leaves on a terminal: `bytes` cut just before each carriage
/// return, and what the screen shows (its lines) at that moment.
struct Frame {
  /// What was written since the carriage return before it, trailing blanks taken off.
  std::string drawn;
  std::vector<std::string> shown;
};
std::vector<Frame> framesOf(std::string_view bytes, size_t columns);

}  // namespace quarnel::testing
