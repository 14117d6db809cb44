// Small text helpers shared by every unit: quoting for messages, trimming, UTF-8 and case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

/// `s` in double quotes with special characters escaped, as messages print a %q value.
std::string quote(std::string_view s);

/// `s` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim(std::string_view s);

/// `text`, or "-" when it is empty or only white space.
std::string orDash(std::string text);

/// `s` with ASCII letters lower-cased.
std::string asciiLower(std::string_view s);

/// `s` with every letter mapped to its Unicode simple lower case; invalid bytes are kept as they are.
std::string unicodeLower(std::string_view s);

/// Whether `a` and `b` are equal under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);

/// Whether every byte of `s` is ASCII.
bool isASCII(std::string_view s);

/// The number of code points in `s` (an invalid byte counts as one).
size_t codePoints(std::string_view s);

/// The columns `s` takes on a terminal, as the C library's wcwidth gives them under a UTF-8 locale
/// whatever the user's: East Asian wide and fullwidth characters and emoji two, combining and
/// zero-width marks none, everything else one (an invalid byte or unassigned code point included).
/// Where the system has no UTF-8 locale every code point counts one.
size_t displayWidth(std::string_view s);

/// Where a line is cut to a number of code points, and the columns it then takes.
struct LineCut {
  size_t kept;     // bytes of the line kept
  bool ellipsis;   // whether "…" follows them
  size_t columns;  // the terminal columns of what is kept and the ellipsis, as displayWidth counts them
};

/// The cut that clip makes of `line`, a text that isCleanLine accepts, to at most `width` code points:
/// all of it, or its first width - 1 code points and "…"; found in one pass with its columns.
LineCut cutLine(std::string_view line, size_t width);

/// `s` cut to at most `columns` terminal columns, its last one "…" when it was longer.
std::string fitColumns(std::string_view s, size_t columns);

/// Decodes one code point of `s` at `pos`; returns its value, or -1 for an invalid byte, and
/// advances `pos` past what it read (one byte when invalid).
long decodeUTF8(std::string_view s, size_t& pos);

/// Appends the UTF-8 form of code point `cp` to `out`.
void appendUTF8(std::string& out, long cp);

/// `parts` joined by `sep`.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

/// The pieces of `text` between each `separator`, empty ones included: "a,,b" gives "a", "", "b",
/// and an empty text one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

/// Why a text is not an integer literal: no problem, not a literal at all, or one beyond 64 bits.
enum class IntegerProblem { None, Syntax, Range };

/// The literals readInteger takes: decimal digits only, or also 0x, 0o, 0b and leading-zero octal.
enum class IntegerBase { Decimal, Prefixed };

/// Reads an optionally signed ("+" or "-") integer literal, the whole of `text` with no white space,
/// into `value`, which it leaves alone when the literal does not read.
IntegerProblem readInteger(std::string_view text, int64_t& value, IntegerBase base = IntegerBase::Decimal);

/// `path` cleaned lexically: no doubled "/" or "." elements, each ".." folded into the element before
/// it (dropped at the root; kept at the head of a relative path), no trailing "/"; "/" or "." when
/// nothing is left.
std::string cleanPath(std::string_view path);

/// The value of the hexadecimal digit `c`, or -1 when it is none.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Whether `s` starts with `prefix`.
inline bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

/// `text` on one line: line breaks and tabs become spaces, ends trimmed, and every other control
/// character, bidirectional control (U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069), line or
/// paragraph separator (U+2028, U+2029) or invalid UTF-8 byte becomes U+FFFD, so that outside text
/// cannot drive a terminal nor display as something it does not hold. Every text from outside that the
/// program prints on a line passes through here or lineSafe.
std::string oneLine(std::string_view text);

/// `text` made safe to print inside a line, as oneLine does but with its ends kept: for texts a user
/// typed or the configuration holds, echoed in messages as given.
std::string lineSafe(std::string_view text);

/// `text` as a block of lines: CR LF pairs become line feeds, and every character that oneLine replaces
/// by U+FFFD, other than a line feed or tab, becomes U+FFFD here too.
std::string cleanBlock(std::string_view text);

/// Whether oneLine would give `text` back unchanged: nothing unsafe, no blank at either end.
bool isCleanLine(std::string_view text);

/// Whether `text` is printable ASCII (space to tilde) with no space at either end: text that oneLine
/// gives back unchanged and that takes one terminal column, and one code point, a byte. Reads eight
/// bytes at a time: tables ask it of every cell.
bool isPlainLine(std::string_view text);

}  // namespace quarnel
