// The lexical rules of JSON text, shared by every reader of it (the cursor that decodes answers and the
// re-indenter that lays them out), so that both accept exactly the same strings, escapes, numbers and
// literals, and nest no deeper than one limit. Each rule steps over one token from `p` and returns
// where it ends, or nullptr where the text breaks the rule.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "scan.h"

namespace quarnel {

/// The deepest nesting of arrays and objects that any JSON text read or written by the program may have.
inline constexpr int maxJSONDepth = 256;

/// Whether every token of a JSON text is known to keep the rules below (see JsonChecks).
enum class Lexed : bool { no, yes };

/// What the cursor counts of a text it reads whole, which bounds the size of the text's layout: the
/// structural characters ({ [ ] } , :) it passed, and the deepest nesting.
struct JsonOutline {
  size_t marks = 0;
  int deepest = 0;
};

/// What is known of a JSON text before it is read again, and so what a later reader may skip. A text the
/// cursor has read whole (Lexed::yes) is one JSON value nested no deeper than maxJSONDepth, with nothing
/// but white space after it, every token of it keeping the rules below: its layout takes each token by
/// its first byte, without the grammar's states, and searches its strings only for their end and for the
/// characters it writes as \u escapes (terminalEscape), a short one of plain ASCII in one step, without
/// checking their escapes and UTF-8 again. Its `outline`, where the cursor's count was kept, bounds the
/// size of its layout, which is then written in pieces as it is made when it cannot outgrow its budget.
struct JsonChecks {
  Lexed lexed = Lexed::no;
  std::optional<JsonOutline> outline{};
};

namespace jsonlex {

/// The value of the four hex digits at `p`, or -1 where there are not four.
long hex4(const char* p, const char* end);
/// Whether `cp` is the first or the second half of a surrogate pair.
bool highSurrogate(long cp);
bool lowSurrogate(long cp);

/// Past the white space JSON allows between tokens. Inline: every token of every answer passes here.
inline const char* skipSpace(const char* p, const char* end) {
  if (p<end&& static_cast<unsigned char>(*p)> ' ') return p;  // most tokens follow one another directly
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

/// The end of the run of bytes from `p` that a JSON string holds as they are: no quote, no backslash,
/// no control character. Bytes above 0x7F are taken as they come: their UTF-8 is checked apart.
const char* plainRun(const char* p, const char* end);

/// The length of the string whose inside begins at `p` where it closes within the sixteen bytes from
/// `p` and holds no escape and no control character: such a string is read in one step. -1 for any
/// other, which the rules above read. Its UTF-8 is not looked at: this is for a text whose UTF-8 is known
/// to be well-formed.
inline ptrdiff_t shortPlainString(const char* p, const char* end) {
  return scan::shortString<scan::StringStops::escapeOrControl>(p, end);
}

/// Whether the bytes from `p` to `end` are well-formed UTF-8. Sixty-four bytes at a time where they are
/// ASCII, so that a whole answer is checked at a small part of the cost of reading it.
bool wellFormedUTF8(const char* p, const char* end);

/// The end of the backslash escape at `p`, a surrogate pair written as two \u escapes included; appends
/// what it stands for to `out` when there is one. A surrogate escape without its partner (a high one not
/// followed by a low one, or a low one alone) stands for U+FFFD.
const char* escape(const char* p, const char* end, std::string* out);

/// The end of the string at `p`, its opening quote, checked as a whole: escapes, control characters and
/// UTF-8.
const char* string(const char* p, const char* end);

/// The first byte from `p` that begins a character a terminal must not be given raw inside a JSON
/// string (see `terminalEscape`), or `end`.
const char* terminalSuspect(const char* p, const char* end);

/// As terminalSuspect, but stopping at a quote or a backslash too: in a string that `string` has passed,
/// the end of the run from `p` that its layout copies byte for byte.
const char* layoutStop(const char* p, const char* end);

/// Where the character at `p` is one that a terminal must not be given raw although JSON lets a string
/// hold it (DEL, a C1 control, a bidirectional control: U+061C, U+200E, U+200F, an embedding, override
/// or isolate, or U+2028 and U+2029, which some readers take for line breaks): the length of its UTF-8
/// and its code point in `cp`. 0 for any other character. Written as a \u escape it stands for the
/// same text in any JSON reader.
size_t terminalEscape(const char* p, const char* end, long& cp);

/// Appends `text`, the inside of a JSON string or whole JSON text, to `out` with each character that
/// `terminalEscape` names written as its \u escape.
void appendTerminalSafe(std::string& out, std::string_view text);

/// The end of the number at `p` as the JSON grammar writes it; `whole` tells whether it has neither
/// fraction nor exponent.
const char* number(const char* p, const char* end, bool& whole);

/// The end of `word` (true, false or null) at `p`. Inline, so that the comparison with a word known
/// where it is called is a load or two.
inline const char* literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
  return p + word.size();
}

}  // namespace jsonlex
}  // namespace quarnel
