#include "json_lexer.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarnel
