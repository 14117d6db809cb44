/*
 * Runs the pin subcommands through run() and compares exit code, standard output and standard
 * error with exact expectations. Each test first registers a canned reply with `ti` for a method
 * and target, then runs a command, and where the request matters it inspects what `ti` recorded.
 * Times are judged against a fixed clock: the expected values hold only if it stands at
 * 2026-06-01T12:00:00Z. Listing, creating and revoking are covered in that order, with usage
 * errors in between.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_fixture.h"

namespace quarnel {
namespace {

using testing::Reply;
using testing::RunResult;
using Json = nlohmann::json;

const std::string pinsTarget = "/_quarnel/api/v1/sites/demo/pins";

using PinsCommand = testing::CommandTest;

// The last cell of each table line after the header.
std::vector<std::string> lastColumn(const std::string& table) {
  // Relies on the table's form: a header line, a newline after every line, and a last cell without
  // blanks, because the cell is taken from behind the last blank. The STATE words meet this; a
  // cell of two words would lose its first.
  std::vector<std::string> cells;
  size_t start = table.find('\n') + 1;
  while (start < table.size()) {
    const size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    cells.push_back(line.substr(line.rfind(' ') + 1));
    start = end + 1;
  }
  return cells;
}

TEST_F(PinsCommand, StateIsTheFirstRuleThatHolds) {
  struct Case {
    std::string pin;
    std::string state;
  };
  // The rules are tried in the order revoked, expired, spent, and a pin that meets none is usable;
  // the first case meets all three. Expiry is strict: one second before the clock's time is
  // expired, the very same second is still usable. A pin is spent once uses reach or pass maxUses,
  // so a limit of 0 is spent from the start, while an absent or null limit never is.
  const std::vector<Case> cases = {
      {R"({"revoked":true,"expiresAt":"2026-05-01T00:00:00Z","maxUses":1,"uses":1})", "revoked"},
      {R"({"expiresAt":"2026-06-01T11:59:59Z","maxUses":1,"uses":1})", "expired"},
      {R"({"expiresAt":"2026-06-01T12:00:00Z"})", "usable"},
      {R"({"maxUses":3,"uses":3})", "spent"},
      {R"({"maxUses":3,"uses":4})", "spent"},
      {R"({"maxUses":3,"uses":2,"expiresAt":"2026-06-02T00:00:00Z"})", "usable"},
      {R"({"maxUses":0,"uses":0})", "spent"},
      {R"({"uses":99})", "usable"},
      {R"({"maxUses":null,"expiresAt":null,"revoked":null,"uses":5})", "usable"},
  };
  // All cases go into one answer in their own order, so row i of the table belongs to case i.
  Json answer = Json::array();
  for (const Case& c : cases) answer.push_back(Json::parse(c.pin));
  ti.on("GET", pinsTarget, Reply::json(answer.dump()));

  const RunResult r = run({"pin", "list", "demo"});

  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> states = lastColumn(r.out);
  // Fatal, because the loop below indexes `states` by the cases' positions.
  ASSERT_EQ(states.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].pin);
    EXPECT_EQ(states[i], cases[i].state);
  }
}

TEST_F(PinsCommand, ListShowsDashesAndClipsLabels) {
  ti.on("GET", pinsTarget, Reply::json(R"([
    {"code":"XK7P","label":"Ann from the agency","createdAt":"2026-05-01T08:00:00Z",
     "expiresAt":"2026-09-01T23:30:59+02:00","maxUses":3,"uses":3,"revoked":false,"extra":{"k":1}},
    {"code":"ab/c","label":"   ","uses":0},
    {"code":"LONG","label":"a label that runs to forty characters ok","maxUses":10,"uses":2},
    {"code":"Tab","label":"two\tparts\r\nand\u001bmore","uses":1}
  ])"));

  const RunResult r = run({"pin", "ls", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  // Labels are cut to 32 columns including the ellipsis, so the 40-character one keeps 31
  // characters. A blank label shows as a dash. A tab or a CR LF pair becomes one blank, and the
  // escape character becomes U+FFFD. Expiry is converted to UTC with the seconds dropped:
  // 23:30:59+02:00 gives 21:30Z.
  EXPECT_EQ(r.out,
            "CODE  LABEL                             USES  MAX  EXPIRES            STATE\n"
            "XK7P  Ann from the agency               3     3    2026-09-01 21:30Z  spent\n"
            "ab/c  -                                 0     -    -                  usable\n"
            "LONG  a label that runs to forty char…  2     10   -                  usable\n"
            "Tab   two parts and\xEF\xBF\xBDmore                1     -    -                  usable\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PinsCommand, ListLinesUpLabelsOfWideCharacters) {
  ti.on("GET", pinsTarget, Reply::json(R"([
    {"code":"BJ01","label":"北京 campaign 测试 reviewer","uses":3},
    {"code":"PRS","label":"Press 🎉","uses":12}
  ])"));

  const RunResult r = run({"pin", "list", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  // Padding counts terminal columns, not bytes or characters: each Chinese character and the emoji
  // take two. The first label is 27 columns wide and the second 8, so the second gets 19 more
  // blanks.
  EXPECT_EQ(r.out,
            "CODE  LABEL                        USES  MAX  EXPIRES  STATE\n"
            "BJ01  北京 campaign 测试 reviewer  3     -    -        usable\n"
            "PRS   Press 🎉                     12    -    -        usable\n");
}

TEST_F(PinsCommand, ListOfNothing) {
  ti.on("GET", pinsTarget, Reply::json("[]"));
  EXPECT_EQ(run({"pin", "list", "demo"}).out, "(none)\n");

  // Replaces the reply registered above for the same target. An empty body under --json is printed
  // as null.
  ti.on("GET", pinsTarget, Reply::json(""));
  EXPECT_EQ(run({"--json", "pin", "list", "demo"}).out, "null\n");
}

TEST_F(PinsCommand, ListJSONPrintsTheAnswerReindentedButReadsItFirst) {
  ti.on("GET", pinsTarget, Reply::json(R"([{"code":"XK7P","uses":1,"x":1.50}])"));
  const RunResult ok = run({"pin", "list", "demo", "--json"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  // The number 1.50 keeps its trailing zero, which a round trip through a floating-point value
  // would lose.
  EXPECT_EQ(ok.out, "[\n  {\n    \"code\": \"XK7P\",\n    \"uses\": 1,\n    \"x\": 1.50\n  }\n]\n");

  // An object where a list belongs: the answer is decoded before anything is printed, so standard
  // output stays empty even with --json.
  ti.on("GET", pinsTarget, Reply::json(R"({"code":"XK7P"})"));
  const RunResult bad = run({"--json", "pin", "list", "demo"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
}

TEST_F(PinsCommand, UsageErrorsSendNothing) {
  const std::string createUsage = "pin create <slug> [--label …] [--expires …] [--max-uses N] [--code …]";
  const std::string notATime =
      "--expires: \"soon\" is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)";
  // Several rows fix which check comes first: an empty slug is reported before the bad code ".",
  // and a bad --expires is reported even beside an ambiguous --code. "." and ".." are refused as
  // codes because URL handling resolves such path segments away, which would turn the DELETE
  // towards a different target.
  expectUsageErrors({
      {{"pin", "list"}, "pin list <slug>"},
      {{"pin", "list", "demo", "extra"}, "pin list <slug>"},
      {{"pin", "list", "  "}, "no slug given"},
      {{"pin", "create"}, createUsage},
      {{"pin", "create", "demo", "other"}, createUsage},
      {{"pin", "create", "a b"}, "\"a b\" is not a slug"},
      {{"pin", "create", "demo", "--max-uses", "x"}, "invalid value \"x\" for flag -max-uses: parse error"},
      {{"pin", "create", "demo", "--nope"}, "flag provided but not defined: -nope"},
      {{"pin", "create", "demo", "--expires", "soon"}, notATime},
      {{"pin", "create", "demo", "--expires", " "}, "--expires: empty timestamp"},
      {{"pin", "create", "demo", "--code", "O0", "--expires", "soon"}, notATime},
      {{"pin", "revoke", "demo"}, "pin revoke <slug> <code>"},
      {{"pin", "rm", "demo", "AB", "CD"}, "pin revoke <slug> <code>"},
      {{"pin", "revoke", "demo", "-AB12"}, "flag provided but not defined: -AB12"},
      {{"pin", "revoke", "demo", "."}, "\".\" is not a PIN code"},
      {{"pin", "revoke", "demo", ".."}, "\"..\" is not a PIN code"},
      {{"pin", "revoke", "", "."}, "no slug given"},
  });
}

TEST_F(PinsCommand, CreateSendsOnlyTheKeysThatCarryAValue) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // Empty strings and limits of zero or less leave their key out, which matters because a stored
  // limit of 0 would read as spent. A label of blanks and text is sent unpadded and untrimmed,
  // 0x10 is read as 16, and times go out in UTC: 30d counts from the fixed clock, and 12:00+02:00
  // becomes 10:00Z.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"--label", "Ann B", "--expires", "2026-09-01", "--max-uses", "3", "--code", "XK7P"},
       R"({"label":"Ann B","expiresAt":"2026-09-01T00:00:00Z","maxUses":3,"code":"XK7P"})"},
      {{"--max-uses", "0"}, "{}"},
      {{"--max-uses", "-4"}, "{}"},
      {{"--max-uses=0x10"}, R"({"maxUses":16})"},
      {{"--label", "", "--expires", "", "--code", ""}, "{}"},
      {{"--label", "  padded  "}, R"({"label":"  padded  "})"},
      {{"--expires", "30d"}, R"({"expiresAt":"2026-07-01T12:00:00Z"})"},
      {{"--expires", "2026-09-01T12:00:00+02:00"}, R"({"expiresAt":"2026-09-01T10:00:00Z"})"},
  };
  ti.on("POST", pinsTarget, Reply::json(R"({"code":"XK7P","uses":0})", 201));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args = {"pin", "create", "demo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const std::optional<testing::Recorded> sent = runSendingOne(args);

    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(sent->target, pinsTarget);
    // Compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(Json::parse(sent->body), Json::parse(c.body));
  }
}

TEST_F(PinsCommand, CreatePrintsTheCodeTheInstanceMade) {
  ti.on("POST", pinsTarget,
        Reply::json(R"({"code":"XK7P","label":" ","expiresAt":null,"maxUses":5,"uses":0,"revoked":false})", 201));
  const RunResult plain = run({"pin", "add", "demo"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, "code       XK7P\nlabel      -\nexpiresAt  -\n");
  EXPECT_EQ(plain.err, "");

  ti.on("POST", pinsTarget,
        Reply::json(R"({"code":"XK7P","label":"Ann","expiresAt":"2026-09-01T00:00:00Z","uses":0})", 201));
  EXPECT_EQ(run({"pin", "create", "demo"}).out, "code       XK7P\nlabel      Ann\nexpiresAt  2026-09-01 00:00Z\n");
}

TEST_F(PinsCommand, CreateJSONPrintsTheAnswerUnread) {
  // A numeric code is the wrong type, yet it is printed: with --json, create passes the answer on
  // without decoding it, unlike list.
  ti.on("POST", pinsTarget, Reply::json(R"({"code":7})", 201));
  const RunResult r = run({"--json", "pin", "create", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"code\": 7\n}\n");
}

TEST_F(PinsCommand, ChosenCodeWithAnAmbiguousCharacterIsNotedAndStillSent) {
  struct Case {
    std::string code;
    bool noted;
  };
  // Letters count in either case. L is not among the ambiguous ones, so the second alphabet passes
  // with it. The last case shows that the check works on the upper-cased text.
  const std::vector<Case> cases = {
      {"XK7P", false},
      {"abcdefghjkmnpqrtuvwxyz2346789", false},
      {"ABCDEFGHJKLMNPQRTUVWXYZ", false},
      {"o", true},
      {"O", true},
      {"i", true},
      {"I", true},
      {"s", true},
      {"S", true},
      {"x0", true},
      {"x1", true},
      {"x5", true},
      {"r\xC4\xB1m", true},  // dotless ı upper-cases to I
  };
  ti.on("POST", pinsTarget, Reply::json(R"({"code":"whatever"})", 201));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const RunResult r = run({"pin", "create", "demo", "--code", c.code});
    EXPECT_EQ(r.code, 0);
    const std::string note = "note: \"" + c.code +
                             "\" contains a character pair the generated alphabet avoids (O/0, I/1, S/5) — it "
                             "will be read aloud on a phone\n";
    EXPECT_EQ(r.err, c.noted ? note : "");
    // Requests pile up across the cases, so the latest one is this case's. The code has to arrive
    // as typed, noted or not.
    EXPECT_EQ(Json::parse(ti.requests().back().body), (Json{{"code", c.code}}));
  }
}

TEST_F(PinsCommand, RevokeEscapesTheCodeAsOneSegment) {
  // The slash and question mark must be escaped, or the code would split into two segments or
  // start a query. The characters from - to @ may stand in a segment as they are.
  ti.on("DELETE", "/_quarnel/api/v1/sites/demo/pins/a%2Fb%20c%3B%3F%C3%BC-_.~$&+:=@", Reply::json("", 204));

  const RunResult r = run({"--json", "pin", "revoke", " demo ", "a/b c;?ü-_.~$&+:=@"});

  EXPECT_EQ(r.code, 0) << r.err;
  // The slug is trimmed for the request but echoed as typed, hence the two blanks before "demo"
  // and the one after it. --json does not change this line.
  EXPECT_EQ(r.out, "revoked a/b c;?ü-_.~$&+:=@ on  demo \n");
  ASSERT_EQ(ti.requests().size(), 1u);
  EXPECT_EQ(ti.requests()[0].method, "DELETE");
  EXPECT_EQ(ti.requests()[0].body, "");
}

TEST_F(PinsCommand, RevokeAfterADoubleDashTakesACodeThatStartsWithADash) {
  ti.on("DELETE", "/_quarnel/api/v1/sites/demo/pins/-AB12", Reply::json("{}"));
  // Without the double dash, -AB12 is taken for a flag, as the usage errors show. Neither of the
  // two given here ends up as an argument.
  const RunResult r = run({"pin", "rm", "demo", "--", "--", "-AB12"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "revoked -AB12 on demo\n");
}

TEST_F(PinsCommand, RevokeOfAMissingPinFailsWithTheAPIError) {
  ti.on("DELETE", pinsTarget + "/NOPE", Reply::json(R"({"error":"no such pin"})", 404));
  const RunResult r = run({"pin", "revoke", "demo", "NOPE"});
  EXPECT_EQ(r.code, 2);
  // Nothing on standard output, so a failed revoke cannot be mistaken for a done one.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("quarnel: ")) << r.err;
}

TEST_F(PinsCommand, RevokeEchoesTheCodeAndSlugOnOneCleanLine) {
  ti.on("DELETE", pinsTarget + "/AB%1B%5B2J%0D%0A%E2%80%AE12", Reply::json("", 204));

  // The literal is split before 12 because a hex escape takes in every hex digit that follows, and
  // \xAE12 would be read as one character. The request carries the control characters escaped but
  // intact.
  const RunResult r = run({"pin", "revoke", "demo",
                           "AB\x1b[2J\r\n\xE2\x80\xAE"
                           "12"});

  EXPECT_EQ(r.code, 0) << r.err;
  // Only the echo is cleaned: the escape character and the text-direction mark each become U+FFFD,
  // and the CR LF pair becomes one blank, so the code can neither drive the terminal nor break the
  // line.
  EXPECT_EQ(r.out,
            "revoked AB\xEF\xBF\xBD[2J \xEF\xBF\xBD"
            "12 on demo\n");
}

}  // namespace
}  // namespace quarnel
