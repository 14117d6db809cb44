// The layout of an answer's JSON for reading: checked by the lexical rules every JSON reader of the
// program shares (json_lexer.h) and re-indented by two spaces, its tokens copied byte for byte.
#pragma once

#include <cstddef>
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

/// An answer's JSON text as received, and what is known of it.
struct JSONAnswer {
  std::string text;
  JsonChecks checks{};
};

/// Writes `text` laid out with two-space indentation, member order, number text and string escapes
/// kept exactly as received (but for the characters a terminal must not be given raw, written as \u
/// escapes), and returns true; returns false, having written nothing, when `text` is not exactly one
/// JSON value, a byte order mark before it left out. The layout ends with the value; the trailing
/// newline is the caller's to write. Throws Failure, having written nothing, when the text is nested
/// deeper than maxJSONDepth or the layout would grow far beyond the text's size (deep nesting indents
/// every line inside it). What `checks` knows of `text` is not checked again (see JsonChecks).
bool writeJSONLayout(std::ostream& out, std::string_view text, const JsonChecks& checks = {});

}  // namespace quarnel
