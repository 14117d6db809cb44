// The number forms and closing notes that audience statistics and retention cohorts share.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

/// A fraction as a percentage with one decimal, "45.7%", rounded to nearest (exact halves to even).
std::string pct(double fraction);

/// A duration for people: "42s" below a minute (exact halves to even), else "2m 06s" (halves up).
std::string fmtSeconds(double seconds);

/// `text` re-flowed into lines of at most `width` bytes of words, continuation lines indented by six
/// spaces; a longer word stands alone on its line. Control characters in words are made harmless.
std::string wrapNote(std::string_view text, size_t width);

/// Writes an empty line and one "note: " line per caveat; nothing when there are none.
void printCaveats(std::ostream& out, const std::vector<std::string>& caveats);

}  // namespace quarnel
