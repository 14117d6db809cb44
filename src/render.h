// Everything a person reads goes through these: aligned tables and label/value blocks, JSON output,
// one-line cleaning of outside text, clipping and the printed form of timestamps.
// Tables and label blocks go through one `Grid`: each cell is cleaned and clipped into one buffer as
// it is added, and the lines are written with one write. `printJSON` writes an answer through the
// byte-exact re-indenter of json_layout (which has an output budget), or as received when it is not
// JSON; an answer that `checkDecodes` read whole is laid out without what its JsonChecks say is checked.
// With --jq (jq_filter.h), printJSON, printValue and printJSONLine write what its expression makes of
// the JSON in place of the JSON.
#pragma once

#include <cstdint>
#include <initializer_list>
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

/// Lines of cells laid out as aligned columns: every cell but a line's last is padded with spaces to
/// the width of its column's widest cell plus two; widths count terminal columns, so that a column
/// starts where its header does when a cell holds wide characters. Each cell is cleaned as it
/// is added and copied into one buffer, so that a long listing is laid out without a text per cell,
/// and written with one write.
class Grid {
 public:
  /// A grid whose first line is `headers`, used as they are.
  explicit Grid(std::initializer_list<std::string_view> headers = {});

  void startLine();

  /// Adds a cell used as it is.
  Grid& add(std::string_view cell);

  /// Adds `cell` as oneLine makes it.
  Grid& addClean(std::string_view cell);

  /// Adds `cell` as oneLine makes it, or "-" where that leaves nothing (orDash).
  Grid& addDashed(std::string_view cell);

  /// Adds join(parts, separator) as addClean makes it; with `dash`, as addDashed makes it.
  Grid& addJoined(const std::vector<std::string>& parts, std::string_view separator, bool dash = false);

  /// Adds clip(cell, width); with `dash`, "-" where that leaves nothing.
  Grid& addClipped(std::string_view cell, size_t width, bool dash = false);

  /// Adds fmtTime(t).
  Grid& addTime(const std::optional<Timestamp>& t);

  /// Adds a whole number.
  Grid& addNumber(int64_t n);

  /// Draws the cell added last in the colour `sgr` (an SGR parameter; empty leaves it plain).
  void colourLast(std::string_view sgr);

  /// Pads each cell but a line's last to `widths` of its column (or its own width, when wider) in
  /// place of the column's widest cell, so that lines laid out apart line up.
  void fixWidths(std::vector<size_t> widths) { fixed_ = std::move(widths); }

  /// How many lines the grid has.
  size_t lines() const { return starts_.size(); }

  /// Drops every line after the first `count`.
  void keepLines(size_t count);

  /// Writes the lines. A failed write is not reported here but stays on the stream, and run() turns it
  /// into exit code 2 and one error line once the command is done. Throws Failure, having written
  /// nothing, when the padded lines would be out of proportion to the text of their cells.
  void write(std::ostream& out) const;

 private:
  struct Cell {
    uint32_t offset;  // in text_
    uint32_t size;
    uint32_t width;  // in terminal columns
  };

  std::string_view colourOf(size_t cell) const { return cell < colours_.size() ? colours_[cell] : std::string_view(); }

  void put(std::string_view piece) { text_.append(piece); }
  /// Ends the cell that starts at `offset` of text_, measuring its width.
  void endCell(size_t offset);
  /// Ends the cell that starts at `offset` of text_, `width` terminal columns wide.
  void endCell(size_t offset, size_t width);

  /// Adds a cell that isPlainLine accepts, one column a byte.
  Grid& addPlain(std::string_view cell);

  /// addClipped of a cell that isPlainLine refuses: cleaned, then cut and measured code point by code point.
  Grid& addClippedText(std::string_view cell, size_t width, bool dash);

  std::string text_;
  std::vector<Cell> cells_;
  // The SGR parameter of each cell up to the last coloured one; empty for a plain cell.
  std::vector<std::string_view> colours_;
  std::vector<size_t> starts_;
  // The widths of fixWidths; empty for columns as wide as their widest cell.
  std::vector<size_t> fixed_;
};

/// Writes a grid whose first line holds the headers, or "(none)" when it has no other line.
void writeTable(std::ostream& out, const Grid& table);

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

/// Writes `line`, one compact JSON text, and a newline, without flushing: a line of newline-delimited
/// JSON.
void printJSONLine(std::ostream& out, std::string_view line);

/// "yes" or "no".
inline const char* yesNo(bool flag) { return flag ? "yes" : "no"; }

/// oneLine(text) cut to `width` code points, the last one "…" when it was longer.
std::string clip(std::string_view text, size_t width);

/// "YYYY-MM-DD HH:MMZ" in UTC, or "-" for an absent or zero instant.
std::string fmtTime(const std::optional<Timestamp>& t);

}  // namespace quarnel
