// The layout of an answer's JSON for reading: checked by the lexical rules every JSON reader of the
// program shares (json_lexer.h) and re-indented by two spaces, its tokens copied byte for byte.
#pragma once

#include <ostream>
#include <string_view>

namespace quarnel {

/// Writes `text` laid out with two-space indentation, member order, number text and string escapes
/// kept exactly as received, and returns true; returns false, having written nothing, when `text` is
/// not exactly one JSON value. The trailing newline is the caller's to write. Throws Failure when the
/// layout would grow far beyond the text's size (deep nesting indents every line inside it).
bool writeJSONLayout(std::ostream& out, std::string_view text);

}  // namespace quarnel
