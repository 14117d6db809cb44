#include "stats_figures.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "text.h"

namespace quarnel {

namespace {

// The white space that separates the words of a note.
constexpr std::string_view noteSpace = " \t\n\v\f\r";

// What continues a note on its next line.
constexpr std::string_view noteContinuation = "\n      ";

// The widest a note's line of words may be, in bytes.
constexpr size_t noteWidth = 88;

/// The words of `text`, split at runs of white space, each cleaned as a table cell is (never empty).
std::vector<std::string> noteWords(std::string_view text) {
  std::vector<std::string> words;
  size_t start = text.find_first_not_of(noteSpace);
  while (start != std::string_view::npos) {
    const size_t end = std::min(text.find_first_of(noteSpace, start), text.size());
    words.push_back(oneLine(text.substr(start, end - start)));
    start = text.find_first_not_of(noteSpace, end);
  }
  return words;
}

}  // namespace

std::string pct(double fraction) { return fmt::format("{:.1f}%", fraction * 100); }

std::string fmtSeconds(double seconds) {
  if (seconds < 60) return fmt::format("{:.0f}s", seconds);
  const double whole = std::trunc(seconds + 0.5);
  const double rest = std::fmod(whole, 60.0);
  return fmt::format("{:.0f}m {:02.0f}s", (whole - rest) / 60, rest);
}

std::string wrapNote(std::string_view text, size_t width) {
  std::string note;
  size_t lineLength = 0;
  for (const std::string& word : noteWords(text)) {
    if (note.empty()) {
      lineLength = word.size();
    } else if (lineLength + 1 + word.size() <= width) {
      note += ' ';
      lineLength += 1 + word.size();
    } else {
      note += noteContinuation;
      lineLength = word.size();
    }
    note += word;
  }
  return note;
}

void printCaveats(std::ostream& out, const std::vector<std::string>& caveats) {
  if (caveats.empty()) return;
  std::string notes = "\n";
  for (const std::string& caveat : caveats) notes += "note: " + wrapNote(caveat, noteWidth) + "\n";
  out << notes;
}

}  // namespace quarnel
