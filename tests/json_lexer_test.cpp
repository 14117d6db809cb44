#include "json_lexer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quarnel {
namespace {

// Whether jsonlex::string accepts `content` between quotes as one whole string.
bool wholeString(const std::string& content) {
  const std::string text = '"' + content + '"';
  return jsonlex::string(text.data(), text.data() + text.size()) == text.data() + text.size();
}

// The UTF-8 check takes ASCII eight bytes at a time and steps to the first byte above 0x7F: a
// sequence, good or broken, is judged wherever it falls in those eight bytes and across their end.
TEST(JsonLexerString, JudgesUTF8AtEveryPlaceInALongRun) {
  struct Case {
    std::string sequence;
    bool wellFormed;
  };
  const Case cases[] = {
      {"\xC3\xA9", true},  {"\xE2\x80\xA6", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\x80", false},     {"\xC3", false},         {"\xE2\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    for (size_t before = 0; before < 20; ++before) {
      for (const size_t after : {size_t{0}, size_t{3}, size_t{17}}) {
        const std::string content = std::string(before, 'a') + c.sequence + std::string(after, 'b');
        SCOPED_TRACE(testing::Message() << "ASCII before " << before << ", after " << after);
        EXPECT_EQ(wholeString(content), c.wellFormed);
        EXPECT_EQ(wholeString(content + "\xC3\xA9" + std::string(9, 'c')), c.wellFormed);
      }
    }
  }
}

// The cursor checks a whole answer's UTF-8 at once, sixty-four ASCII bytes a step, then sixteen near a
// sequence: a sequence, good or broken, is judged wherever it falls in a long text, alone or close
// behind another; a text that ends inside a sequence of two bytes or more is broken.
TEST(JsonLexerWellFormedUTF8, JudgesEverySequenceWhereverItFallsInALongText) {
  const std::pair<std::string, bool> cases[] = {
      {"\xC3\xA9", true},  {"\xE2\x80\xA6", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\x80", false},
      {"\xC3", false},     {"\xFF", false},
  };
  for (const auto& [sequence, wellFormed] : cases) {
    for (size_t at = 0; at < 150; ++at) {
      for (const std::string& neighbour : {std::string(), std::string("\xE6\x9D\xB1")}) {
        std::string text(160, 'a');
        text.replace(at, sequence.size(), sequence);
        if (!neighbour.empty() && at >= 5) text.replace(at - 5, neighbour.size(), neighbour);
        SCOPED_TRACE(testing::Message() << "at " << at << (neighbour.empty() ? "" : ", behind another"));
        EXPECT_EQ(jsonlex::wellFormedUTF8(text.data(), text.data() + text.size()), wellFormed);
        const std::string cutShort = text.substr(0, at + sequence.size() - 1);
        EXPECT_EQ(jsonlex::wellFormedUTF8(cutShort.data(), cutShort.data() + cutShort.size()), sequence.size() == 1);
      }
    }
  }
}

// A string is read in one step only where it closes within the sixteen bytes from its inside, with
// no escape or control character before its quote; the quote may be the last byte of the answer. Bytes
// beyond ASCII are taken as they are: the cursor checks the UTF-8 of a whole answer before reading it.
TEST(JsonLexerShortPlainString, TakesOnlyAClosedStringWithoutEscapesWithinSixteenBytes) {
  for (size_t length = 0; length <= 17; ++length) {
    for (size_t after = 0; after <= 17; ++after) {
      const std::string text = std::string(length, 'a') + '"' + std::string(after, ',');
      const ptrdiff_t expected = length < 16 && text.size() >= 16 ? static_cast<ptrdiff_t>(length) : -1;
      SCOPED_TRACE(testing::Message() << "length " << length << ", after " << after);
      EXPECT_EQ(jsonlex::shortPlainString(text.data(), text.data() + text.size()), expected);
      for (const auto& [other, taken] :
           {std::pair{'\\', false}, {'\x00', false}, {'\x1F', false}, {'\x80', true}, {'\xFF', true}, {'\x20', true}}) {
        for (size_t at = 0; at < length && at < 16; ++at) {
          std::string changed = text;
          changed[at] = other;
          EXPECT_EQ(jsonlex::shortPlainString(changed.data(), changed.data() + changed.size()), taken ? expected : -1)
              << at;
        }
        // Nothing after the quote matters.
        std::string beyond = text + std::string(16, 'b');
        beyond[length + 1] = other;
        EXPECT_EQ(jsonlex::shortPlainString(beyond.data(), beyond.data() + beyond.size()),
                  length < 16 ? static_cast<ptrdiff_t>(length) : -1);
      }
    }
  }
}

// The search for what a layout copies byte for byte stops at a quote, a backslash and the first byte
// of each character a terminal must not be given raw, and nowhere else: not at the characters that
// share a lead byte with those. Wherever the character falls in the bytes searched at a time, and
// across their end.
TEST(JsonLexerLayoutStop, StopsExactlyAtQuotesBackslashesAndTerminalControls) {
  struct Case {
    std::string character;
    bool stops;
  };
  const Case cases[] = {
      {"\"", true},
      {"\\", true},
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xC2\x9F", true},
      {"\xE2\x80\xA8", true},
      {"\xE2\x80\xAE", true},
      {"\xE2\x81\xA6", true},
      {"\xE2\x81\xA9", true},
      {"\xC2\xA0", false},
      {"\xC2\xA9", false},
      {"\xE2\x80\x94", false},
      {"\xE2\x80\x9C", false},
      {"\xE2\x80\xA7", false},
      {"\xE2\x80\xAF", false},
      {"\xE2\x81\xA5", false},
      {"\xE2\x81\xAA", false},
      {"\xE2\x82\xAC", false},
      {"\xC3\xA9", false},
      {"~", false},
  };
  for (const Case& c : cases) {
    for (size_t before = 0; before < 40; ++before) {
      for (const size_t after : {size_t{0}, size_t{1}, size_t{2}, size_t{20}}) {
        const std::string text = std::string(before, 'a') + c.character + std::string(after, 'b');
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.character) << " after " << before << " bytes, "
                                        << after << " after it");
        const char* stop = jsonlex::layoutStop(text.data(), text.data() + text.size());
        EXPECT_EQ(stop - text.data(), static_cast<std::ptrdiff_t>(c.stops ? before : text.size()));
        const bool quoting = c.character == "\"" || c.character == "\\";
        const char* suspect = jsonlex::terminalSuspect(text.data(), text.data() + text.size());
        EXPECT_EQ(suspect - text.data(), static_cast<std::ptrdiff_t>(c.stops && !quoting ? before : text.size()));
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
