// Everything a person reads goes through these: aligned tables and label/value blocks, JSON output,
// one-line cleaning of outside text, clipping and the printed form of timestamps.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json_layout.h"
#include "timestamp.h"

namespace quarnel {

using Row = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

/// The colour of a cell's text as an SGR parameter such as "32" (green); empty for none.
using ColourOf = std::string_view (*)(std::string_view cell);

/// The cells of one column of a table, below its header, drawn in the colour `colourOf` gives them.
struct ColumnColour {
  size_t column;
  ColourOf colourOf;
};

/// Writes `headers` and `rows` as aligned columns (cells cleaned by oneLine), or "(none)" when empty.
/// With `colour`, the cells of that column are wrapped in colour escapes, which take no width.
void table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           const std::optional<ColumnColour>& colour = std::nullopt);

/// Writes one aligned "label  value" line per pair, values cleaned by oneLine.
void fields(std::ostream& out, const Pairs& pairs);

/// Writes an answer body re-indented by two spaces, keeping member order, number text and string
/// escapes exactly as received; invalid JSON is written as received, an empty body as "null".
/// Throws Failure when the stream fails.
void printJSON(std::ostream& out, std::string_view body);

/// printJSON of an answer whose tokens may already be known to keep the lexical rules.
void printJSON(std::ostream& out, const JSONAnswer& answer);

/// Writes a value of the client's own making as two-space indented JSON ("<", ">", "&" escaped).
/// Throws Failure when the stream fails.
void printValue(std::ostream& out, const nlohmann::ordered_json& value);

/// "yes" or "no".
inline const char* yesNo(bool flag) { return flag ? "yes" : "no"; }

/// oneLine(text) cut to `width` code points, the last one "…" when it was longer.
std::string clip(std::string_view text, size_t width);

/// "YYYY-MM-DD HH:MMZ" in UTC, or "-" for an absent or zero instant.
std::string fmtTime(const std::optional<Timestamp>& t);

}  // namespace quarnel
