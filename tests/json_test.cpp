#include "json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sample_record.h"
#include "text.h"

namespace quarnel {
namespace {

using testing::Inner;
using testing::Sample;
using testing::selectedOf;

Sample byTree(std::string_view body) {
  Sample out;
  readValue(parseJSON(body), out, "");
  return out;
}

TEST(JsonCursor, QuickRoadReadsWhatTheTreeReads) {
  const std::vector<std::string> bodies = {
      R"({})",
      "\xEF\xBB\xBF {\"text\": \"bom\"}",
      R"({"text": "plain", "flag": true, "whole": -42, "number": 2.5, "when": "2026-09-01T12:00:00+02:00"})",
      R"({"TEXT": "folded", "Whole": 7, "unknown": {"deep": [1, 2.5e3, "x", null, true, {}]}})",
      R"({"text": "\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\u0000", "tags": ["a", null, "\u00C6"]})",
      "{\"text\": \"\xC3\xA6\xE2\x82\xAC\xF0\x9F\x99\x82\"}",
      R"({"text": null, "tags": null, "nested": null, "when": null})",
      R"({"nested": {"name": "n", "count": 9223372036854775807}, "items": [{"count": -9223372036854775808}, null]})",
      R"({"maybe": {"name": "m"}, "items": []})",
      R"({"number": 9007199254740993})",
      R"({"number": 18446744073709551615})",
      R"({"number": -9223372036854775809})",
      R"({"number": 123456789012345678901234567890})",
      R"({"number": -0})",
      R"({"number": -0.0})",
      R"({"number": 1E+2})",
      R"({"number": 4.9406564584124654e-324})",
      R"({"number": 1.7976931348623157e308})",
      " \t\r\n{\"whole\" : 0 } \n",
      R"({"tags":["a","b","c"],"tags2":"x"})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Sample quick;
    ASSERT_TRUE(scanInto(body, quick));
    EXPECT_EQ(quick, byTree(body));
  }
}

TEST(JsonCursor, GivesUpWhereOnlyTheTreeKnowsTheAnswer) {
  const std::vector<std::string> bodies = {
      "",
      "null",
      "[]",
      R"({"text": "a", "text": "b"})",
      R"({"text": "a", "TEXT": null})",
      R"({"text": 5})",
      R"({"whole": 1.0})",
      R"({"whole": 9223372036854775808})",
      R"({"when": "yesterday"})",
      R"({"number": 1e400})",
      R"({"text": "a"} x)",
      R"({"text": "a",})",
      R"({"whole": 01})",
      R"({"text": "\x"})",
      R"({"text": "\ud80"})",
      "{\"text\": \"\xC0\xAF\"}",
      "{\"text\": \"\xED\xA0\x80\"}",
      "{\"text\": \"\xF4\x90\x80\x80\"}",
      "{\"text\": \"tab\there\"}",
      "\xEF\xBB{}",
      std::string(300, '[') + std::string(300, ']'),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Sample untouched;
    untouched.Text = "kept";
    EXPECT_FALSE(scanInto(body, untouched));
    EXPECT_EQ(untouched.Text, "kept");
  }
}

TEST(JsonCursor, DecodingKeepsTheTreesResultsAndMessages) {
  struct Case {
    std::string body;
    std::string result;  // the Text member, or the error message
  };
  const std::vector<Case> cases = {
      {R"({"text": "a", "text": "b"})", "b"},
      {R"({"Text": "a", "text": "b"})", "b"},
      {R"({"text": 5})", "text: a whole number where a text belongs"},
      {R"({"whole": 1.5})", "whole: a fraction where a whole number belongs"},
      {R"({"nested": {"count": 9223372036854775808}})",
       "nested.count: 9223372036854775808 is out of range for a whole number"},
      {R"({"when": "yesterday"})", "when: \"yesterday\" is not an RFC 3339 timestamp"},
      {"[]", "a list where an object belongs"},
      {R"({"number": 1e400})", "number: 1e400 is out of range for a number"},
      {R"({"grid": [[1, -1E+400]]})", "grid: -1E+400 is out of range for a number"},
      {R"({"nested": {"count": 1e400}})", "nested.count: 1e400 is out of range for a whole number"},
      {R"({"text": 1e400})", "text: a number where a text belongs"},
      {"{\"number\": 1" + std::string(400, '0') + "}",
       "number: 1" + std::string(400, '0') + " is out of range for a number"},
      // A member given twice sends the text down the tree road, which keeps a number beyond a double
      // where the record does not name it, as the cursor steps over it.
      {R"({"text": "a", "text": "b", "x": 1E400})", "b"},
      {R"({"x": [-1e999, {"y": 1e400}], "TEXT": "a", "text": "b"})", "b"},
      {std::string("{\"text\": \"a\"}\0{", 15), "parse error at byte 14: a NUL byte, which JSON text never holds"},
      {"{\"text\": \"a\", \"deep\": " + std::string(256, '[') + std::string(256, ']') + "}",
       "the text is nested more than 256 levels deep"},
      {"{\"text\": \"a\", \"deep\": " + std::string(255, '[') + std::string(255, ']') + "}", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Sample out;
    try {
      decodeInto(c.body, out);
      EXPECT_EQ(out.Text, c.result);
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.what(), c.result);
    }
  }
}

TEST(JsonCursor, StepsOverNumbersBeyondADoubleInMembersTheRecordDoesNotName) {
  for (const std::string& body :
       {std::string(R"({"unknown": 1e400, "text": "a"})"),
        std::string(R"({"text": "a", "more": [-1E400, 1e-400, {"x": 123456789012345678901234567890}]})")}) {
    SCOPED_TRACE(body);
    Sample out;
    EXPECT_TRUE(scanInto(body, out));
    EXPECT_EQ(out.Text, "a");
    EXPECT_NO_THROW(checkDecodes<std::vector<Sample>>("[" + body + "]"));
  }
}

// Only a text the cursor read whole has had every token checked by the lexical rules; one that the
// tree had to read (a member given twice) has not.
// Text written by a website's visitors reaches the answers; a surrogate escape without its partner
// reads as U+FFFD on both roads, as lenient JSON readers take it, and never fails the record.
TEST(JsonCursor, ASurrogateEscapeWithoutItsPartnerReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\ud800)", fffd},
      {R"(\uDBFF)", fffd},
      {R"(\udc00)", fffd},
      {R"(\uDFFFx)", fffd + "x"},
      {R"(a\ud800b)", "a" + fffd + "b"},
      {R"(\ud800\u0041)", fffd + "A"},
      {R"(\ud800\ud800)", fffd + fffd},
      {R"(\udc00\ud800)", fffd + fffd},
      {R"(\ud800\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\ud83d\ude00\udc00)", "\xF0\x9F\x98\x80" + fffd},
      {R"(\ud800\n)", fffd + "\n"},
      {R"(\ud800\\udc00)", fffd + "\\udc00"},
  };
  for (const auto& [escaped, text] : cases) {
    const std::string body = R"({"text": ")" + escaped + R"(", "tags": [")" + escaped + R"("]})";
    SCOPED_TRACE(body);
    Sample quick;
    ASSERT_TRUE(scanInto(body, quick));
    EXPECT_EQ(quick.Text, text);
    EXPECT_EQ(quick.Tags, std::vector<std::string>{text});
    EXPECT_EQ(byTree(body), quick);
    // The tree road, taken for a member given twice, and the road of records sent back read it alike.
    EXPECT_EQ(decodeAs<Sample>(R"({"text": "x", )" + body.substr(1)), quick);
    std::string inexact;
    EXPECT_EQ(parseOrderedJSON(body, inexact)["text"], text);
    EXPECT_EQ(checkDecodes<Sample>(body).lexed, Lexed::yes);
  }
}

// What the tree's parser could not take is changed in place for it, byte for byte: a later syntax
// error is still found at the same place.
TEST(JsonParse, MessagesPointAtTheSameBytesAfterASurrogateOrALargeNumber) {
  for (const std::string& before : {std::string(R"("\ud800")"), std::string("1e400"), std::string("5")}) {
    try {
      parseJSON("[" + before + ", tru]");
      ADD_FAILURE() << "parsed";
    } catch (const DecodeError& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("parse error at line 1, column " + std::to_string(before.size() + 7) +
                                      ": syntax error while parsing value - invalid literal; last read: '"))
          << message;
      EXPECT_TRUE(message.ends_with(", tru]'")) << message;
    }
  }
}

TEST(JsonCursor, CheckingTellsWhetherTheCursorReadTheTextWhole) {
  EXPECT_EQ(checkDecodes<std::vector<Sample>>(R"([{"text": "a\u00e9", "unknown": [1e400, {"x": null}]}])").lexed,
            Lexed::yes);
  EXPECT_EQ(checkDecodes<std::vector<Sample>>(R"([{"text": "a", "text": "b"}])").lexed, Lexed::no);
}

TEST(JsonCursor, CheckingFailsWithTheMessageOfDecoding) {
  const std::vector<std::string> bodies = {
      R"({"text": "a", "tags": ["x", null], "items": [{"name": "n"}], "maybe": {"count": 1}, "when": null})",
      R"({"text": "a\u00e9", "unknown": [1e400]})",
      R"({"text": "a", "TEXT": "b"})",
      R"({"items": [{"count": 1.5}]})",
      R"({"maybe": {"name": 1}})",
      R"({"tags": ["x", 2]})",
      R"({"when": "2026-13-01T00:00:00Z"})",
      "{\"text\": \"\xFF\"}",
      "[{}]",
      "",
  };
  const auto outcome = [](const auto& decode) {
    try {
      decode();
      return std::string("ok");
    } catch (const DecodeError& e) {
      return std::string(e.what());
    }
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Sample out;
    EXPECT_EQ(outcome([&] { checkDecodes<Sample>(body); }), outcome([&] { decodeInto(body, out); }));
  }
}

// The parser's message quotes the bytes it stopped at ("last read: '…'"); they come from the answer
// and reach the error line, so nothing in them may drive a terminal.
TEST(JsonParse, ErrorExcerptsCannotDriveTheTerminal) {
  const std::vector<std::string> bodies = {
      "[tru\x7f]", "[\xc2\x9b]", "\"abc\xc2\x9b\x01\"", "\"\xff\"", "[1, \x1b[2J]", "{\"a\": \"\xc2\x85\xe2\x80\xae\n",
  };
  for (const std::string& body : bodies) {
    std::string message;
    try {
      parseJSON(body);
    } catch (const DecodeError& e) {
      message = e.what();
    }
    SCOPED_TRACE(message);
    EXPECT_NE(message.find("last read: '"), std::string::npos);
    for (size_t pos = 0; pos < message.size();) {
      const long cp = decodeUTF8(message, pos);
      EXPECT_FALSE(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x202E) << "code point " << cp;
    }
  }
}

TEST(JsonCursor, LongListsReadWhatTheTreeReadsWhateverTheirFirstElement) {
  const std::string small = R"({"whole": 1})";
  const std::string large = R"({"text": ")" + std::string(500, 'x') + R"(", "tags": ["a", "b", "c"], "whole": 2})";
  for (const std::string& first : {small, large, std::string("null")}) {
    std::string body = "[" + first;
    for (int i = 0; i < 2000; ++i) body += "," + (i % 3 == 0 ? large : small);
    body += "]";
    SCOPED_TRACE(first);
    std::vector<Sample> quick;
    ASSERT_TRUE(scanInto(body, quick));
    std::vector<Sample> tree;
    readValue(parseJSON(body), tree, "");
    EXPECT_EQ(quick, tree);
  }
}

TEST(JsonCursor, MembersAbsentFromTheTextKeepTheirValues) {
  Sample out;
  out.Text = "kept";
  out.Whole = 3;
  out.Nested = {"inner", 4};
  decodeInto(R"({"whole": 5, "nested": {"count": 6}})", out);
  EXPECT_EQ(out.Text, "kept");
  EXPECT_EQ(out.Whole, 5);
  EXPECT_EQ(out.Nested, (Inner{"inner", 6}));
}

// What decodeEach gives of a list of samples read by sampleSelection: the records, or the message of its
// failure, and how often it started again.
struct Selected {
  std::vector<Sample> records;
  std::string failure;
  int restarts = 0;
};

Selected decodeSelected(std::string_view body) {
  Selected out;
  try {
    decodeEach<Sample>(
        body, testing::sampleSelection(), [&](const Sample& sample) { out.records.push_back(sample); },
        [&] {
          out.records.clear();
          ++out.restarts;
        });
  } catch (const DecodeError& e) {
    out.failure = e.what();
  }
  return out;
}

// Every member of every record is checked, shown or not: a wrong shape anywhere fails with the message
// that decoding the records whole gives, and what is read is what decoding whole reads.
TEST(JsonDecodeEach, ReadsWhatItShowsAndFailsWhereDecodingWholeFails) {
  // Lists long enough to take the records past their memory budget, at each level.
  const auto many = [](std::string_view before, std::string_view element, std::string_view after) {
    std::string list(before);
    for (int i = 0; i < 200000; ++i) (list += i ? "," : "") += element;
    return list + std::string(after);
  };
  const std::string manyRecords = many("[", "{}", "]");
  const std::string manyItems = many(R"([{"text": "x", "items": [)", "{}", "]}]");
  const std::string manyTags = many(R"([{"text": "x", "tags": [)", R"("")", "]}]");
  const std::vector<std::string> bodies = {
      R"([{"text": "a", "whole": 1, "flag": true, "tags": ["x", null], "items": [{"name": "n"}, null],
          "nested": {"name": "m", "count": 2}, "maybe": {"name": "o"}, "grid": [[1.5]], "when": null},
         null, {"TEXT": "b", "Whole": -3, "unknown": [1e400, {"x": "\u00e9"}]}, {}])",
      R"([])",
      R"([{"text": "a", "flag": 5}])",
      R"([{"text": "a", "tags": ["x", 2]}])",
      R"([{"text": "a", "items": [{"name": "n"}, {"count": 1.5}]}])",
      R"([{"text": "a", "nested": {"count": "x"}}])",
      R"([{"text": "a", "maybe": {"name": 1}}])",
      R"([{"text": "a", "when": "yesterday"}])",
      R"([{"text": "a", "grid": [[1, "b"]]}])",
      R"([{"text": "a", "number": 1e400}])",
      "[{\"text\": \"a\", \"tags\": [\"\xFF\"]}]",
      R"([{"text": "a"}, {"text": "b", "TEXT": "c"}])",
      R"([{"text": "a"}, {"whole": 1}] x)",
      R"({"text": "a"})",
      "null",
      "",
      manyRecords,
      manyItems,
      manyTags,
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 200));
    std::vector<Sample> whole;
    std::string failure;
    try {
      decodeInto(body, whole);
    } catch (const DecodeError& e) {
      failure = e.what();
    }
    const Selected selected = decodeSelected(body);
    EXPECT_EQ(selected.failure, failure);
    if (!failure.empty()) continue;
    ASSERT_EQ(selected.records.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(selected.records[i], selectedOf(whole[i])) << i;
  }
}

// Where the quick road gives up part way (a member given twice), the records met so far are dropped and
// all are given again as the tree reads them, the last of the twice-given members winning.
TEST(JsonDecodeEach, StartsAgainFromTheTreeWhereTheQuickRoadGivesUp) {
  const Selected selected = decodeSelected(R"([{"text": "a"}, {"text": "b", "text": "c", "items": [{}]}])");
  EXPECT_EQ(selected.failure, "");
  EXPECT_EQ(selected.restarts, 1);
  ASSERT_EQ(selected.records.size(), 2U);
  EXPECT_EQ(selected.records[0].Text, "a");
  EXPECT_EQ(selected.records[1].Text, "c");
  EXPECT_EQ(selected.records[1].Items.size(), 1U);
  EXPECT_EQ(decodeSelected(R"([{"text": "a"}, {"text": "b"}])").restarts, 0);
}

// The record passed to each call is one object, reused: members absent from a record must not keep
// the values of the one before.
TEST(JsonDecodeEach, ARecordDoesNotInheritTheMembersOfTheOneBefore) {
  const Selected selected =
      decodeSelected(R"([{"text": "first", "whole": 7, "items": [{}, {}]}, {"flag": true}, null])");
  ASSERT_EQ(selected.records.size(), 3U);
  EXPECT_EQ(selected.records[0], selectedOf(Sample{.Text = "first",
                                                   .Flag = false,
                                                   .Whole = 7,
                                                   .Number = 0,
                                                   .When = {},
                                                   .Tags = {},
                                                   .Nested = {},
                                                   .Items = {{}, {}},
                                                   .Maybe = {},
                                                   .Grid = {}}));
  EXPECT_EQ(selected.records[1], Sample{});
  EXPECT_EQ(selected.records[2], Sample{});
}

TEST(JsonDecodeEach, ASelectionNamesMembersTheRecordHas) {
  EXPECT_THROW(Sample::shape().select({"nope"}), std::logic_error);
  EXPECT_THROW(Sample::shape().select({}, {"text"}), std::logic_error);
  EXPECT_NO_THROW(Sample::shape().select({"text"}, {"tags", "grid"}));
}

}  // namespace
}  // namespace quarnel
