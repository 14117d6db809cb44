#include "render.h"

#include <functional>
#include <sstream>
#include <streambuf>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "errors.h"
#include "json_cursor.h"
#include "text.h"

namespace quarnel {
namespace {

using namespace std::string_literals;

// A stream buffer that refuses every byte, as a closed pipe or a full disk would.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

std::string tableText(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  std::ostringstream out;
  table(out, headers, rows);
  return out.str();
}

std::string fieldsText(const Pairs& pairs) {
  std::ostringstream out;
  fields(out, pairs);
  return out.str();
}

// `text` as the client holds an answer the cursor read whole: lexed, with what the cursor counted.
JSONAnswer checkedAnswer(const std::string& text) {
  JsonCursor in(text);
  in.skip();
  in.finish();
  return {text, Lexed::yes, in.outline()};
}

std::string printedJSON(std::string_view body) {
  std::ostringstream out;
  printJSON(out, body);
  return out.str();
}

std::string printedValue(const nlohmann::ordered_json& value) {
  std::ostringstream out;
  printValue(out, value);
  return out.str();
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RenderTable, NoRowsPrintsOnlyNone) { EXPECT_EQ(tableText({"NAME", "URL"}, {}), "(none)\n"); }

TEST(RenderTable, AlignsColumnsToTheWidestCellOfAnyLine) {
  EXPECT_EQ(tableText({"NAME", "URL", "TOKEN"}, {{"a", "https://a", "yes"}, {"staging", "https://s", "no"}}),
            "NAME     URL        TOKEN\n"
            "a        https://a  yes\n"
            "staging  https://s  no\n");
}

TEST(RenderTable, EmptyFirstColumnStillTakesTwoSpaces) {
  EXPECT_EQ(tableText({"", "CHECK", "DETAIL"}, {{"", "record", "ok"}, {"", "health", "200"}}),
            "  CHECK   DETAIL\n"
            "  record  ok\n"
            "  health  200\n");
}

TEST(RenderTable, CellsAreCleanedToOneLine) {
  EXPECT_EQ(tableText({"A", "B", "C"}, {{"a\r\nb\tc", " \t\n", "x\x1b[2Jy"}}),
            "A      B  C\n"
            "a b c     x\xEF\xBF\xBD[2Jy\n");
}

// Each column starts where its header starts on a terminal: wide and fullwidth characters and emoji
// take two columns, combining and zero-width marks none, ambiguous ones such as "ü" and "…" one. The
// test process runs in the "C" locale, as scripts often do: the widths must not depend on it.
TEST(RenderTable, ColumnsLineUpByTerminalWidth) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(tableText({"LABEL", "USES", "STATE"}, {{"北京 campaign 测试 reviewer", "3", "usable"},
                                                   {"Press 🎉", "12", "spent"},
                                                   {"ＦＵＬＬ", "1", "-"},
                                                   {"cafe\u0301 zero\u200Bwidth", "0", "-"},
                                                   {"über…", "7", "-"},
                                                   {"bad\xFF\x1b", "日本", "-"}}),
            "LABEL                        USES  STATE\n"
            "北京 campaign 测试 reviewer  3     usable\n"
            "Press 🎉                     12    spent\n"
            "ＦＵＬＬ                     1     -\n"
            "cafe\u0301 zero\u200Bwidth               0     -\n"
            "über…                        7     -\n"
            "bad" +
                fffd + fffd + "                        日本  -\n");
}

TEST(RenderTable, WidthsOfWideCharactersDoNotChangeClipping) {
  // clip counts code points; only the padding after a cell counts columns.
  const std::string label = clip("北京北京北京北京北京北京", 8);
  EXPECT_EQ(label, "北京北京北京北…");
  EXPECT_EQ(tableText({"LABEL", "N"}, {{label, "1"}, {"short", "2"}}),
            "LABEL            N\n"
            "北京北京北京北…  1\n"
            "short            2\n");
}

TEST(RenderTable, ManyRowsAlignToAWideLastRow) {
  std::vector<Row> rows(5000, Row{"x", "1"});
  rows.back() = {"wide cell", "2"};
  EXPECT_EQ(tableText({"KEY", "VIEWS"}, rows),
            "KEY        VIEWS\n" + repeat("x          1\n", 4999) + "wide cell  2\n");
}

TEST(RenderTable, IgnoresWriteErrors) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  EXPECT_NO_THROW(table(out, {"A"}, {{"a"}}));
  EXPECT_NO_THROW(fields(out, {{"a", "b"}}));
}

// One long cell pads every line of its column: past a multiple of the text the cells hold, the table
// or block is refused whole, with nothing written.
TEST(RenderTable, RefusesPaddingOutOfProportionToItsText) {
  const std::string megabyte(size_t{1} << 20, 'x');
  std::vector<Row> rows(1000, Row{"a", "b", "c"});
  rows[500][1] = megabyte;
  Pairs pairs(1000, {"label", "value"});
  pairs[500].first = megabyte;
  const std::vector<std::function<void(std::ostream&)>> writes = {
      [&](std::ostream& out) {
        table(out, {"A", "B", "C"}, rows);
      },
      [&](std::ostream& out) { fields(out, pairs); },
  };
  for (const auto& write : writes) {
    std::ostringstream out;
    try {
      write(out);
      ADD_FAILURE() << "printed " << out.str().size() << " bytes";
    } catch (const Failure& e) {
      EXPECT_STREQ(
          e.what(),
          "the output laid out in columns would be more than 8 times the size of its text; refusing to print it");
    }
    EXPECT_EQ(out.str(), "");
  }
  // A long cell in its last column pads nothing, and a shorter one in proportion prints.
  rows[500] = {"a", "b", megabyte};
  EXPECT_EQ(tableText({"A", "B", "C"}, rows).size(), 1001 * 8 + megabyte.size() - 1);
  rows[500] = {"a", std::string(400, 'x'), "c"};
  EXPECT_EQ(tableText({"A", "B", "C"}, rows).size(), 1001 * (1 + 2 + 400 + 2 + 1 + 1));
}

// One line of cells under headers wider than any cell, so that the padding after each cell but the last
// (of four at most) shows the columns the grid counted for it.
std::string gridLine(const std::function<void(Grid&)>& addCells) {
  const std::string_view wide = "------------------------------------------------";
  Grid grid({wide, wide, wide, "|"});
  grid.startLine();
  addCells(grid);
  grid.add("|");
  std::ostringstream out;
  grid.write(out);
  return out.str();
}

// Texts of 1 to 25 bytes, plain and with a blank, a control, a bidirectional control, an invalid byte, a
// two-byte, a wide or an emoji character at each position in turn.
std::vector<std::string> cellsWithEveryIntruder() {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string intruders[] = {
      " ",   // a blank
      "~",   // the last printable ASCII character
      "\t",  // breaks and controls
      "\n",
      "\r\n",
      "\x1b",
      "\x7f",
      "\0"s,
      "\xFF",          // an invalid byte
      "\xE2\x80\xAE",  // bidirectional controls
      "\xE2\x81\xA6",
      "\xC3\xA9",          // two bytes, one column
      "\xE2\x80\xA6",      // the ellipsis
      "\xE6\x97\xA5",      // wide
      "\xF0\x9F\x99\x82",  // emoji
      "\xCC\x81",          // combining, no column
  };
  std::vector<std::string> cells = {""};
  for (size_t size = 1; size <= letters.size() - 1; ++size) {
    const std::string plain = letters.substr(0, size);
    cells.push_back(plain);
    for (size_t pos = 0; pos < size; ++pos) {
      for (const std::string& intruder : intruders) {
        cells.push_back(plain.substr(0, pos) + intruder + plain.substr(pos + 1));
      }
    }
  }
  return cells;
}

// The grid takes a quicker road for printable ASCII; whatever road a cell takes, it must come out as
// clip, oneLine and orDash make it and take the columns displayWidth counts.
TEST(RenderGrid, CleansClipsAndMeasuresEveryCellAsTheTextFunctionsDo) {
  for (const std::string& cell : cellsWithEveryIntruder()) {
    const std::string clean = oneLine(cell);
    const std::string dashed = trim(cell).empty() ? "-" : clean;
    ASSERT_EQ(gridLine([&](Grid& grid) { grid.addClean(cell); }), gridLine([&](Grid& grid) { grid.add(clean); }))
        << quote(cell);
    ASSERT_EQ(gridLine([&](Grid& grid) { grid.addDashed(cell); }), gridLine([&](Grid& grid) { grid.add(dashed); }))
        << quote(cell);
    for (size_t width = 0; width <= cell.size() + 2; ++width) {
      const std::string clipped = clip(cell, width);
      const std::string clippedOrDash = clipped.empty() ? "-" : clipped;
      ASSERT_EQ(gridLine([&](Grid& grid) { grid.addClipped(cell, width).addClipped(cell, width, true); }),
                gridLine([&](Grid& grid) { grid.add(clipped).add(clippedOrDash); }))
          << quote(cell) << " clipped to " << width;
    }
  }
}

// Parts are joined straight into the grid: the cell must be what cleaning the joined text gives, and the
// cell before and after it must stay as they were.
TEST(RenderGrid, JoinsPartsAsTheJoinedTextIsCleaned) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", ""},
      {"a.test"},
      {"a.test", "www.a.test"},
      {"a.test", ""},
      {" a.test", "b "},
      {"\t", " "},
      {"a\x1b[2J", "日本.test"},
      {"a\u202Eb", "c"},
      {"北京", "b"},
  };
  for (const std::vector<std::string>& parts : cases) {
    const std::string joined = join(parts, ",");
    const std::string dashed = trim(joined).empty() ? "-" : oneLine(joined);
    EXPECT_EQ(gridLine([&](Grid& grid) { grid.add("x").addJoined(parts, ",").addJoined(parts, ",", true).add("y"); }),
              gridLine([&](Grid& grid) { grid.add("x").add(oneLine(joined)).add(dashed).add("y"); }))
        << quote(joined);
  }
}

TEST(RenderFields, AlignsValuesTwoSpacesAfterTheLongestLabel) {
  EXPECT_EQ(fieldsText({{"slug", "demo"}, {"display name", "Demo\nsite"}, {"日本", "x"}}),
            "slug          demo\n"
            "display name  Demo site\n"
            "日本          x\n");
}

TEST(RenderFields, BlankValueLeavesOnlyTheLabelPadding) {
  EXPECT_EQ(fieldsText({{"id", "  "}, {"name", "n"}}), "id    \nname  n\n");
}

TEST(RenderFields, EmptyListWritesNothing) { EXPECT_EQ(fieldsText({}), ""); }

TEST(RenderOneLine, CleansBreaksControlsAndInvalidBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"café 日本", "café 日本"},
      {"", ""},
      {"  padded\t\n", "padded"},
      {"a\r\nb\tc", "a b c"},
      {"a\n\nb", "a  b"},
      {"a\r\n\r\nb", "a  b"},
      {"a\rb", "a" + fffd + "b"},
      {"\rend\r", "end"},
      {"\v\fx", "x"},
      {"a\vb", "a" + fffd + "b"},
      {"a\0b"s, "a" + fffd + "b"},
      {"\x1b[31mred", fffd + "[31mred"},
      {"a\x7f", "a" + fffd},
      {"a\xC2\x85z\xC2\x9F", "a" + fffd + "z" + fffd},
      {"nb\xC2\xA0sp", "nb\xC2\xA0sp"},
      {"bad\xFF", "bad" + fffd},
      {"cut\xE6\x97", "cut" + fffd + fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xE2\x80\xAEgro.elpmaxe", fffd + "gro.elpmaxe"},
      {"a\u202Ab\u202Bc\u202Cd\u202De", "a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e"},
      {"\u2066x\u2067y\u2068z\u2069", fffd + "x" + fffd + "y" + fffd + "z" + fffd},
      {"a\u061Cb\u200Ec\u200Fd\u2028e\u2029f", "a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e" + fffd + "f"},
      // Their neighbours stay.
      {"\u061B\u200D\u2010\u202F\u2065\u206A", "\u061B\u200D\u2010\u202F\u2065\u206A"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(oneLine(input), want) << quote(input);
}

TEST(RenderLineSafe, CleansLikeOneLineButKeepsTheEnds) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" demo ", " demo "},
      {"\ta\r\nb\n", " a b "},
      {"\x1b]52;c;cHduZWQ=\x07", fffd + "]52;c;cHduZWQ=" + fffd},
      {"x\xE2\x80\xAE\xFF", "x" + fffd + fffd},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(lineSafe(input), want) << quote(input);
}

TEST(RenderClip, CutsToWidthCodePointsWithAnEllipsis) {
  const std::string forty = repeat("abcdefghij", 4);
  EXPECT_EQ(clip(forty, 32), forty.substr(0, 31) + "…");
  EXPECT_EQ(clip(forty.substr(0, 32), 32), forty.substr(0, 32));
  EXPECT_EQ(clip(repeat("é", 20), 24), repeat("é", 20));
  EXPECT_EQ(clip(repeat("é", 25), 24), repeat("é", 23) + "…");
  EXPECT_EQ(codePoints(clip(repeat("日", 60), 48)), 48u);
}

TEST(RenderClip, CleansBeforeCounting) {
  EXPECT_EQ(clip("  abc\n", 3), "abc");
  EXPECT_EQ(clip("a\r\nb\tcd", 4), "a b…");
}

TEST(RenderPrintJSON, EmptyOrBlankBodyIsNull) {
  EXPECT_EQ(printedJSON(""), "null\n");
  EXPECT_EQ(printedJSON(" \n\t\r\n"), "null\n");
}

TEST(RenderPrintJSON, KeepsNumberTextEscapesAndMemberOrder) {
  EXPECT_EQ(printedJSON(R"({"b":1.50,"a":"\u00e9","c":-0.0e+10})"),
            "{\n  \"b\": 1.50,\n  \"a\": \"\\u00e9\",\n  \"c\": -0.0e+10\n}\n");
  EXPECT_EQ(printedJSON(R"(["\"\\\/\b\f\n\r\t\uABcd", "<&>", "é"])"),
            "[\n  \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\uABcd\",\n  \"<&>\",\n  \"é\"\n]\n");
}

TEST(RenderPrintJSON, ReindentsNestedAndEmptyContainers) {
  EXPECT_EQ(printedJSON("[]"), "[]\n");
  EXPECT_EQ(printedJSON(" {\n\"a\" : { } ,\"b\":[ ],\"c\":[{},[],{\"d\":[true,false,null]}]}\n\n"),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    {},\n"
            "    [],\n"
            "    {\n"
            "      \"d\": [\n"
            "        true,\n"
            "        false,\n"
            "        null\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(printedJSON("42"), "42\n");
}

TEST(RenderPrintJSON, InvalidBodyIsPrintedAsReceived) {
  const std::vector<std::string> bodies = {
      "not json",      "{\"a\":1} x", "[1][2]",   "[01]",      "[1.]",         "[-]",        "[1e]",
      "[.5]",          "[1,]",        "{,}",      "{\"a\" 1}", "{\"a\":1,}",   "{a:1}",      "[\"\\x\"]",
      "[\"\\u12G4\"]", "[\"a\tb\"]",  "[\"open]", "[tru]",     "[true false]", "{\"a\":[1}",
  };
  for (const std::string& body : bodies) EXPECT_EQ(printedJSON(body), body + "\n") << quote(body);
}

// A body that is not JSON is shown as received, but no more able to drive the terminal than any other
// text from outside: its control characters and invalid bytes print as U+FFFD, its lines stay lines.
TEST(RenderPrintJSON, InvalidBodyIsCleanedAsABlock) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]\v", "[1]\xEF\xBF\xBD"},
      {"\x1b]0;owned\x07<html>\r\n\tbody\n", "\xEF\xBF\xBD]0;owned\xEF\xBF\xBD<html>\n\tbody"},
      {"oops \x7f\xC2\x9b"
       "2J \xFF",
       "oops \xEF\xBF\xBD\xEF\xBF\xBD"
       "2J \xEF\xBF\xBD"},
  };
  for (const auto& [body, shown] : cases) EXPECT_EQ(printedJSON(body), shown + "\n") << quote(body);
}

// Characters that JSON lets a string hold raw but that would drive a terminal, or make it show
// something else than the answer holds, are written as \u escapes: the same text for any JSON reader.
TEST(RenderPrintJSON, EscapesWhatATerminalMustNotBeGivenRaw) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x7f", "\\u007f"},
      {"\xC2\x80", "\\u0080"},
      {"\xC2\x9b"
       "2J",
       "\\u009b2J"},
      {"\xC2\x9f", "\\u009f"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
      {"\xE2\x80\xAA", "\\u202a"},
      {"gro.elpmaxe\xE2\x80\xAE", "gro.elpmaxe\\u202e"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"\xD8\x9C", "\\u061c"},
      {"\xE2\x80\x8E", "\\u200e"},
      {"\xE2\x80\x8F", "\\u200f"},
      // Their neighbours stay as they are.
      {"\xC2\xA0\xC2\xA9 \xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA \xE2\x82\xAC ~",
       "\xC2\xA0\xC2\xA9 \xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA \xE2\x82\xAC ~"},
      {"\xD8\x9B\xD8\x9D\xD9\x9C\xE2\x80\x8D\xE2\x80\x90\xE2\x81\x8E",
       "\xD8\x9B\xD8\x9D\xD9\x9C\xE2\x80\x8D\xE2\x80\x90\xE2\x81\x8E"},
  };
  for (const auto& [raw, escaped] : cases) {
    SCOPED_TRACE(quote(raw));
    // At every place around the sixteen bytes searched at a time, and in a name as in a value.
    for (size_t before = 0; before < 18; ++before) {
      const std::string pad(before, 'x');
      const std::string body = "{\"" + raw + "\":[\"" + pad + raw + "\"]}";
      const std::string want = "{\n  \"" + escaped + "\": [\n    \"" + pad + escaped + "\"\n  ]\n}\n";
      EXPECT_EQ(printedJSON(body), want);
      std::ostringstream lexed;
      printJSON(lexed, JSONAnswer{body, Lexed::yes});
      EXPECT_EQ(lexed.str(), want);
    }
    EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\""), nlohmann::json::parse("\"" + raw + "\""));
  }
}

TEST(RenderPrintJSON, LaysOutOnlyWhatTheDecodingLayerReads) {
  // Refused as the answer readers refuse them, so printed as received, cleaned.
  EXPECT_EQ(printedJSON("[\"a\xFF\"]"), "[\"a\xEF\xBF\xBD\"]\n");
  EXPECT_EQ(printedJSON("[\"\xC0\xAF\"]"), "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]\n");

  // A surrogate escape without its partner is read as U+FFFD, and laid out as received.
  EXPECT_EQ(printedJSON("[\"\\uDC00\",\"\\uD800x\",\"\\ud800\\u0041\"]"),
            "[\n  \"\\uDC00\",\n  \"\\uD800x\",\n  \"\\ud800\\u0041\"\n]\n");

  // Nested past the limit of every reader: refused, whether or not the rest of the text is JSON.
  for (const std::string& deep :
       {repeat("[", 257) + repeat("]", 257), "{\"a\":" + repeat("[", 256) + repeat("]", 256) + "}",
        repeat("[", 10001) + repeat("]", 10001), repeat("[", 300) + "oops"}) {
    std::ostringstream out;
    try {
      printJSON(out, deep);
      ADD_FAILURE() << "printed " << out.str().size() << " bytes";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "the answer is nested more than 256 levels deep; refusing to print it");
    }
    EXPECT_EQ(out.str(), "");
  }

  const std::string deepest = repeat("[", 255) + "[1]" + repeat("]", 255);
  const std::string laidOut = printedJSON(deepest);
  EXPECT_NE(laidOut, deepest + "\n");
  EXPECT_NE(laidOut.find("\n" + std::string(2 * 256, ' ') + "1\n"), std::string::npos);
  EXPECT_EQ(printedJSON("[\"\\uD83D\\uDE00 \xC3\xA9\"]"), "[\n  \"\\uD83D\\uDE00 \xC3\xA9\"\n]\n");
}

// An answer the cursor has read whole has its strings only searched for their end: each escape, at
// every place around the sixteen bytes searched at a time, must still end its string where checking does.
TEST(RenderPrintJSON, ALexedAnswerIsLaidOutAsACheckedOne) {
  for (const std::string escape : {"\\\"", "\\\\", "\\u00e9", "\\uD83D\\uDE00", "\xC3\xA9"}) {
    for (size_t before = 0; before < 34; ++before) {
      const std::string string = "\"" + std::string(before, 'x') + escape + "\"";
      for (const std::string& text : {"{\"a\":[" + string + ",\"" + escape + "\"],\"b\":\"\"}", string}) {
        SCOPED_TRACE(text);
        std::ostringstream lexed;
        printJSON(lexed, JSONAnswer{text, Lexed::yes});
        EXPECT_EQ(lexed.str(), printedJSON(text));
      }
      EXPECT_NE(printedJSON("[" + string + "]"), "[" + string + "]\n");
    }
  }
}

// The layout of a text known to be JSON goes by each token's first byte: white space wherever JSON
// allows it, empty containers with space inside, numbers and literals before each kind of delimiter.
TEST(RenderPrintJSON, ALexedAnswerIsLaidOutByItsStructureAsACheckedOne) {
  const std::vector<std::string> texts = {
      " \t\r\n{ \"a\" : [ 1 , -2.5e+3 ,true,false , null ] , \"b\":{ } ,\"c\":[\n] ,\"d\":{\"e\":[[],{}]}}\n\n",
      "[{\"x\":0}\t,\r{\"y\":[ 1E2]}]",
      "[[[[\"deep\"]]],{\"k\":\"v\",\"l\":{\"m\":null}}]",
      "1.25e-7 ",
      "\"only a string\"\n",
      "true",
      "{}",
      "[ ]",
      "{\"\":-0}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::ostringstream lexed;
    printJSON(lexed, JSONAnswer{text, Lexed::yes});
    EXPECT_EQ(lexed.str(), printedJSON(text));
  }
  std::ostringstream lexed;
  printJSON(lexed, JSONAnswer{texts[0], Lexed::yes});
  EXPECT_EQ(lexed.str(),
            "{\n  \"a\": [\n    1,\n    -2.5e+3,\n    true,\n    false,\n    null\n  ],\n  \"b\": {},\n  \"c\": [],\n"
            "  \"d\": {\n    \"e\": [\n      [],\n      {}\n    ]\n  }\n}\n");

  // A byte order mark is stepped over by the cursor but is no JSON to the layout: printed as received.
  std::ostringstream marked;
  printJSON(marked, JSONAnswer{"\xEF\xBB\xBF[1]", Lexed::yes});
  EXPECT_EQ(marked.str(), printedJSON("\xEF\xBB\xBF[1]"));
}

TEST(RenderPrintJSON, RefusesALayoutOutOfProportionToTheAnswer) {
  // Numbers 255 lists deep: each two bytes of the answer become a line of over 500. Refused with nothing
  // written, whether or not the cursor has read the answer first.
  const std::string crowded = repeat("[", 255) + "0" + repeat(",0", 4000) + repeat("]", 255);
  for (const JSONAnswer& answer : {JSONAnswer{crowded}, checkedAnswer(crowded)}) {
    std::ostringstream out;
    try {
      printJSON(out, answer);
      ADD_FAILURE() << "printed " << out.str().size() << " bytes";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "the answer laid out as JSON would be more than 8 times its size; refusing to print it");
    }
    EXPECT_EQ(out.str(), "");
  }
}

// A checked answer whose layout cannot outgrow the budget is written as it is laid out, a piece at a
// time, and comes out exactly as when laid out whole: across the ends of the pieces, a string that does
// not fit in one, escapes, indentation.
TEST(RenderPrintJSON, ACheckedAnswerWrittenInPiecesIsLaidOutAsWhole) {
  // The text a stream is given, and in how many writes.
  struct Pieces : std::stringbuf {
    int writes = 0;
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      ++writes;
      return std::stringbuf::xsputn(s, n);
    }
  };
  std::string records = "[";
  for (int i = 0; i < 6000; ++i) {
    records += fmt::format(
        "{{\"id\": {}, \"name\": \"site \\\"{}\\\" \\u00e9\x7f\xe2\x80\xae\", \"tags\": [[[true, null]]], \"empty\": {{}}}},",
        i, i);
  }
  records += "\"" + std::string(600 << 10, 'x') + "\"]";
  Pieces pieces;
  std::ostream out(&pieces);
  printJSON(out, checkedAnswer(records));
  EXPECT_EQ(pieces.str(), printedJSON(records));
  EXPECT_GT(pieces.writes, 3);
}

TEST(RenderPrintJSON, EndsAfterTheValueWithOneLineFeed) {
  EXPECT_EQ(printedJSON("<html>\n\n"), "<html>\n");
  EXPECT_EQ(printedJSON("{\"a\":1}\n\n"), "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(printedJSON("[1] \r\n"), "[\n  1\n]\n");
  EXPECT_EQ(printedJSON("[1]\t\r\n "), "[\n  1\n]\n");
  EXPECT_EQ(printedJSON("\"a\"\r"), "\"a\"\n");
}

TEST(RenderPrintJSON, ThrowsWhenTheStreamFails) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  try {
    printJSON(out, "[]");
    FAIL() << "no Failure thrown";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "writing the output: stream error");
  }
}

TEST(RenderPrintValue, IndentsKeepsKeyOrderAndEscapesMarkup) {
  nlohmann::ordered_json value;
  value["contexts"] = nlohmann::ordered_json::array({{{"name", "a<b>&c"}, {"current", true}}});
  value["empty"] = nlohmann::ordered_json::object();
  value["path"] = "/home/u/.config/quarnel/config.json";
  EXPECT_EQ(printedValue(value),
            "{\n"
            "  \"contexts\": [\n"
            "    {\n"
            "      \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "      \"current\": true\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"path\": \"/home/u/.config/quarnel/config.json\"\n"
            "}\n");
}

TEST(RenderPrintValue, ReplacesInvalidUTF8) {
  EXPECT_EQ(printedValue(nlohmann::ordered_json("a\xFF")), "\"a\xEF\xBF\xBD\"\n");
}

TEST(RenderPrintValue, EscapesWhatATerminalMustNotBeGivenRaw) {
  nlohmann::ordered_json value;
  value["name\xE2\x80\xAE"] =
      "\x1b[2J\x7f\xC2\x9b"
      "2J\xE2\x80\xA8\xE2\x81\xA6\xC3\xA9";
  EXPECT_EQ(printedValue(value), "{\n  \"name\\u202e\": \"\\u001b[2J\\u007f\\u009b2J\\u2028\\u2066\xC3\xA9\"\n}\n");
}

TEST(RenderPrintValue, ThrowsWhenTheStreamFails) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  EXPECT_THROW(printValue(out, nlohmann::ordered_json::array()), Failure);
}

TEST(RenderFmtTime, PrintsUTCMinutesOrADash) {
  EXPECT_EQ(fmtTime(parseRFC3339("2026-09-01T23:30:59+02:00")), "2026-09-01 21:30Z");
  EXPECT_EQ(fmtTime(Timestamp{fromCivil(2026, 9, 1, 12, 0, 59).seconds, 999999999}), "2026-09-01 12:00Z");
  EXPECT_EQ(fmtTime(std::nullopt), "-");
  EXPECT_EQ(fmtTime(fromCivil(1, 1, 1)), "-");
  EXPECT_EQ(fmtTime(fromCivil(1, 1, 1, 0, 1)), "0001-01-01 00:01Z");
  EXPECT_EQ(fmtTime(Timestamp{}), "1970-01-01 00:00Z");
  EXPECT_EQ(fmtTime(fromCivil(9999, 12, 31, 23, 59)), "9999-12-31 23:59Z");
  EXPECT_EQ(fmtTime(fromCivil(12026, 3, 4, 5, 6)), "12026-03-04 05:06Z");
  EXPECT_EQ(fmtTime(fromCivil(-1, 3, 4, 5, 6)), "-001-03-04 05:06Z");
}

}  // namespace
}  // namespace quarnel
