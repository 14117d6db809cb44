// The layout of an answer's JSON for reading: checked by the lexical rules every JSON reader of the
// program shares (json_lexer.h) and re-indented by two spaces, its tokens copied byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "json_lexer.h"

namespace quarnel {

/// Printed output may be at most this many times the size of the text it shows, plus a fixed allowance
/// for small outputs: deep nesting multiplies the indentation of every line inside it, and one long
/// cell pads every line of its column.
inline constexpr size_t layoutBudgetFactor = 8;
inline constexpr size_t layoutAllowance = size_t{1} << 20;

/// An answer's JSON text as received, whether its tokens are known to keep the lexical rules, and
/// then what the cursor counted of it.
struct JSONAnswer {
  std::string text;
  Lexed lexed = Lexed::no;
  std::optional<JsonOutline> outline{};
};

/// Writes `text` laid out with two-space indentation, member order, number text and string escapes
/// kept exactly as received (but for the characters a terminal must not be given raw, written as \u
/// escapes), and returns true; returns false, having written nothing, when `text` is not exactly one
/// JSON value, a byte order mark before it left out. The layout ends with the value; the trailing
/// newline is the caller's to write. Throws Failure, having written nothing, when the text is nested
/// deeper than maxJSONDepth or the layout would grow far beyond the text's size (deep nesting indents
/// every line inside it).
/// With Lexed::yes the strings of `text` are copied without being checked again; given the `outline`
/// of such a text, a layout that cannot outgrow its budget is written in pieces as it is made, so that
/// it is never held whole beside the text.
bool writeJSONLayout(std::ostream& out, std::string_view text, Lexed lexed, const JsonOutline* outline = nullptr);

}  // namespace quarnel
