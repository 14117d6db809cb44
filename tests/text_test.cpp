#include "text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarnel {
namespace {

using ::testing::ElementsAre;

TEST(TextSplit, KeepsEveryPieceEmptyOnesIncluded) {
  EXPECT_THAT(split("", ','), ElementsAre(""));
  EXPECT_THAT(split("a", ','), ElementsAre("a"));
  EXPECT_THAT(split(",", ','), ElementsAre("", ""));
  EXPECT_THAT(split("a,,b,", ','), ElementsAre("a", "", "b", ""));
  EXPECT_THAT(split("a.b.c", '.'), ElementsAre("a", "b", "c"));
}

TEST(TextReadInteger, ReadsSignedDecimalLiteralsToTheEdgesOf64Bits) {
  const std::pair<std::string, int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},  // decimal: a leading zero does not make it octal
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, want] : cases) {
    int64_t value = 42;
    EXPECT_EQ(readInteger(text, value), IntegerProblem::None) << quote(text);
    EXPECT_EQ(value, want) << quote(text);
  }
}

TEST(TextReadInteger, TellsSyntaxFromRangeAndLeavesTheValueAlone) {
  const std::pair<std::string, IntegerProblem> cases[] = {
      {"", IntegerProblem::Syntax},
      {"+", IntegerProblem::Syntax},
      {"-", IntegerProblem::Syntax},
      {"+-1", IntegerProblem::Syntax},
      {" 5", IntegerProblem::Syntax},
      {"5 ", IntegerProblem::Syntax},
      {"1e3", IntegerProblem::Syntax},
      {"0x10", IntegerProblem::Syntax},      // no prefixes unless asked for
      {"\xd9\xa3", IntegerProblem::Syntax},  // ARABIC-INDIC DIGIT THREE
      {"9223372036854775808", IntegerProblem::Range},
      {"-9223372036854775809", IntegerProblem::Range},
      {"18446744073709551616", IntegerProblem::Range},
      {"99999999999999999999", IntegerProblem::Range},
  };
  for (const auto& [text, problem] : cases) {
    int64_t value = 42;
    EXPECT_EQ(readInteger(text, value), problem) << quote(text);
    EXPECT_EQ(value, 42) << quote(text);
  }
}

TEST(TextReadInteger, ReadsBasePrefixesOnlyWhenAsked) {
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"0x10", 16}, {"-0X10", -16},       {"0o17", 15},         {"017", 15},          {"0b101", 5},
      {"0", 0},     {"08", std::nullopt}, {"0x", std::nullopt}, {"0b", std::nullopt}, {"0b2", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    int64_t value = 0;
    const IntegerProblem problem = readInteger(text, value, IntegerBase::Prefixed);
    EXPECT_EQ(problem == IntegerProblem::None ? std::optional(value) : std::nullopt, want) << quote(text);
  }
}

TEST(TextCleanPath, FoldsElementsLexically) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"./a/.", "a"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/..", "."},
      {"a/../../b", "../b"},
      {"../../a", "../../a"},
      {"a/b/../../../..", "../.."},
      {"/home/me/./.config//quarnel/config.json", "/home/me/.config/quarnel/config.json"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(cleanPath(path), want) << quote(path);
}

TEST(TextOrDash, StandsInForBlankTextOnly) {
  EXPECT_EQ(orDash(""), "-");
  EXPECT_EQ(orDash(" \t\r\n"), "-");
  EXPECT_EQ(orDash(" x "), " x ");
  EXPECT_EQ(orDash("\xc2\xa0"), "\xc2\xa0");  // NO-BREAK SPACE is not white space here
}

TEST(TextQuote, EscapesWhatCannotBeReadOnALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},  // an over-long "/" is two invalid bytes
      {"\xc2\x85", R"("\u0085")"},    // C1 control
      {"a\xe2\x80\xae"
       "b",
       R"("a\u202eb")"},                // RIGHT-TO-LEFT OVERRIDE
      {"\xe2\x81\xa6", R"("\u2066")"},  // LEFT-TO-RIGHT ISOLATE
      {"\xe2\x80\xa8\xef\xbb\xbf", R"("\u2028\ufeff")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quote(text), want) << want;
}

TEST(TextDecodeUTF8, ReadsValidSequencesAndStepsOneByteOverInvalidOnes) {
  struct Case {
    std::string bytes;
    long codePoint;
    size_t length;
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", -1, 1},              // lone continuation byte
      {"\xc0\x80", -1, 1},          // over-long NUL
      {"\xe0\x9f\xbf", -1, 1},      // over-long U+07FF
      {"\xed\xa0\x80", -1, 1},      // surrogate
      {"\xf4\x90\x80\x80", -1, 1},  // beyond U+10FFFF
      {"\xe2\x82", -1, 1},          // cut short
      {"\xc3(", -1, 1},             // continuation missing
      {"\xf8\x88\x80\x80\x80", -1, 1},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(decodeUTF8(c.bytes, pos), c.codePoint) << quote(c.bytes);
    EXPECT_EQ(pos, c.length) << quote(c.bytes);
  }
}

TEST(TextAppendUTF8, WritesWhatDecodeUTF8ReadsBackAtEveryLengthBoundary) {
  for (const long cp : {0L, 0x7FL, 0x80L, 0x7FFL, 0x800L, 0xFFFFL, 0x10000L, 0x10FFFFL}) {
    std::string bytes;
    appendUTF8(bytes, cp);
    size_t pos = 0;
    EXPECT_EQ(decodeUTF8(bytes, pos), cp) << cp;
    EXPECT_EQ(pos, bytes.size()) << cp;
  }
}

TEST(TextCodePoints, CountsAnInvalidByteAsOne) {
  EXPECT_EQ(codePoints(""), 0u);
  EXPECT_EQ(codePoints("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(codePoints("\xff\xe2\x82"), 3u);
}

// Runs of ASCII are counted eight bytes at a time: texts around and across that step, with characters
// beyond ASCII and wide ones at every place of a run.
TEST(TextCodePoints, CountsLongTextsWhereverTheirCharactersStand) {
  for (size_t length = 0; length <= 18; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (const std::string& odd : {std::string("\xc3\xa9"), std::string("\xe5\x8c\x97")}) {
        const std::string text = std::string(at, 'a') + odd + std::string(length - at, 'b');
        SCOPED_TRACE(quote(text));
        EXPECT_EQ(codePoints(text), length + 1);
        const size_t oddColumns = odd == "\xe5\x8c\x97" ? 2 : 1;
        EXPECT_EQ(displayWidth(text), length + oddColumns);
        EXPECT_EQ(codePoints(std::string(length, 'x')), length);
      }
    }
  }
}

// Every byte value at every position of texts from empty to past two words: on ASCII the plain test
// agrees with isCleanLine, and any other byte makes a text not plain.
TEST(TextIsPlainLine, AgreesWithIsCleanLineOnASCIIWhereverAByteStands) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  EXPECT_TRUE(isPlainLine(""));
  for (size_t size = 1; size <= 25; ++size) {
    for (size_t pos = 0; pos < size; ++pos) {
      for (int value = 0; value < 256; ++value) {
        std::string text = letters.substr(0, size);
        text[pos] = static_cast<char>(value);
        const bool want = value < 0x80 && isCleanLine(text);
        ASSERT_EQ(isPlainLine(text), want) << quote(text);
      }
    }
  }
}

// A code point of no known width (unassigned, or a control among text beyond ASCII) takes one column,
// NUL none, whatever else the text holds.
TEST(TextDisplayWidth, CountsUnknownWidthsAsOneColumnAndNULAsNone) {
  EXPECT_EQ(displayWidth("\xCD\xB8"), 1u);                     // U+0378, unassigned
  EXPECT_EQ(displayWidth("a\xCD\xB8\xE5\x8C\x97"), 4u);        // beside a wide character
  EXPECT_EQ(displayWidth(std::string("a\0\xC3\xA9", 4)), 2u);  // NUL among text beyond ASCII
}

TEST(TextFitColumns, CutsToTerminalColumnsWithAnEllipsis) {
  struct Case {
    std::string text;
    size_t columns;
    std::string fitted;
  };
  const Case cases[] = {
      {"checking: hosts", 15, "checking: hosts"},
      {"checking: hosts", 14, "checking: hos…"},
      {"checking: hosts", 1, "…"},
      {"checking: hosts", 0, ""},
      {"北京北京", 8, "北京北京"},
      {"北京北京", 7, "北京北…"},
      {"北京北京", 6, "北京…"},  // a wide character never overhangs the last column
      {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},
      {"🎉 done", 3, "🎉…"},
      {"\xFF\xFEx", 2, "\xFF…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitColumns(c.text, c.columns), c.fitted) << quote(c.text) << " in " << c.columns;
    EXPECT_LE(displayWidth(c.fitted), c.columns) << quote(c.fitted);
  }
}

TEST(TextCaseFolding, LowersAndComparesUnderSimpleFolding) {
  EXPECT_EQ(asciiLower("AbC\xc3\x80"), "abc\xc3\x80");
  EXPECT_EQ(unicodeLower("\xc3\x80Z\xce\xa3\xff"), "\xc3\xa0z\xcf\x83\xff");
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"Demo", "dEMO", true},
      {"\xe2\x84\xaa", "k", true},     // KELVIN SIGN
      {"\xcf\x82", "\xce\xa3", true},  // final sigma and capital sigma
      {"\xc3\x80", "\xc3\xa0", true},
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},  // simple folding does not expand ß
      {"a", "ab", false},
      {"ab", "a", false},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"\xff", "?", false},
      // ASCII characters one case bit apart that are no letters, and letters that differ after it.
      {"@[\\]^_", "`{|}~\x7f", false},
      {"a@", "A`", false},
      {"slug", "sLUG", true},
      {"slug", "slog", false},
      {"Kx", "\xe2\x84\xaaX", true},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(equalFold(a, b), equal) << quote(a) << " " << quote(b);
}

}  // namespace
}  // namespace quarnel
