/*
 * Runs the link commands from argument vector to output. A test typically registers a JSON answer
 * for one method and target, runs a command line, and compares the exit code and the exact
 * standard output; creating and revoking are also checked by the recorded request. The expected
 * values put the clock at 2026-06-01T12:00:00Z, so `--expires -2h` must send 10:00 on that day.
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

const std::string linksTarget = "/_quarnel/api/v1/sites/demo/links";

using LinksCommand = testing::CommandTest;

// The states are tried in the order revoked, expired, used, usable: l1 meets the first three and
// reads revoked, l2 meets two and reads expired. Expiry is strict, so one second before the clock
// is expired and the same instant (l3) is not. Uses count only for single-use links, so l6 with 7
// stays usable, and in l7 null means the same as an absent field.
TEST_F(LinksCommand, StateIsTheFirstRuleThatHolds) {
  struct Case {
    std::string link;
    std::string row;
  };
  const std::vector<Case> cases = {
      {R"({"id":"l1","revoked":true,"expiresAt":"2026-05-01T00:00:00Z","singleUse":true,"uses":1})",
       "l1  -      1     yes         2026-05-01 00:00Z  revoked"},
      {R"({"id":"l2","expiresAt":"2026-06-01T11:59:59Z","singleUse":true,"uses":1})",
       "l2  -      1     yes         2026-06-01 11:59Z  expired"},
      {R"({"id":"l3","expiresAt":"2026-06-01T12:00:00Z"})", "l3  -      0     no          2026-06-01 12:00Z  usable"},
      {R"({"id":"l4","singleUse":true,"uses":1})", "l4  -      1     yes         -                  used"},
      {R"({"id":"l5","singleUse":true,"uses":0})", "l5  -      0     yes         -                  usable"},
      {R"({"id":"l6","singleUse":false,"uses":7})", "l6  -      7     no          -                  usable"},
      {R"({"id":"l7","singleUse":null,"revoked":null,"expiresAt":null,"uses":2})",
       "l7  -      2     no          -                  usable"},
  };
  // All links go into one answer because column widths depend on the whole table: EXPIRES is
  // padded to the 17 characters of a date even where the cell is a dash.
  Json answer = Json::array();
  for (const Case& c : cases) answer.push_back(Json::parse(c.link));
  ti.on("GET", linksTarget, Reply::json(answer.dump()));

  const RunResult r = run({"link", "list", "demo"});

  ASSERT_EQ(r.code, 0) << r.err;
  std::string want = "ID  LABEL  USES  SINGLE-USE  EXPIRES            STATE\n";
  for (const Case& c : cases) want += c.row + "\n";
  EXPECT_EQ(r.out, want);
}

// The 40-character label comes out as 31 characters plus the ellipsis, and a label of nothing but
// whitespace prints as a dash. The exact comparison also shows that the address and token fields
// stay out of the table.
TEST_F(LinksCommand, ListClipsLabelsAndNeverShowsAURL) {
  ti.on("GET", linksTarget, Reply::json(R"([
    {"id":"k9","label":"a label that runs to forty characters ok","uses":0,
     "url":"https://preview.example.test/?share=SECRET","signedUrl":"SECRET","token":"SECRET"},
    {"id":"k10","label":" \t ","uses":3}
  ])"));

  const RunResult r = run({"link", "ls", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID   LABEL                             USES  SINGLE-USE  EXPIRES  STATE\n"
            "k9   a label that runs to forty char…  0     no          -        usable\n"
            "k10  -                                 3     no          -        usable\n");
}

TEST_F(LinksCommand, ListOfNothing) {
  ti.on("GET", linksTarget, Reply::json("[]"));
  EXPECT_EQ(run({"link", "list", "demo"}).out, "(none)\n");
}

TEST_F(LinksCommand, UsageErrorsSendNothing) {
  const std::string createUsage = "link create <slug> [--label …] [--expires …] [--single-use]";
  // Aliases report the usage of the main name, so ls gives that of list. 2026-02-30 has the right
  // shape but is no calendar day. An id of one or two dots is refused because percent-encoding
  // leaves dots alone and a URL path would read them as dot segments. In the last case both
  // arguments are bad, and the slug is reported first.
  expectUsageErrors({
      {{"link", "list"}, "link list <slug>"},
      {{"link", "ls", "demo", "--json2"}, "link list <slug>"},
      {{"link", "list", "de?mo"}, "\"de?mo\" is not a slug"},
      {{"link", "create"}, createUsage},
      {{"link", "add", "demo", "x"}, createUsage},
      {{"link", "create", "demo", "--single-use=maybe"},
       "invalid boolean value \"maybe\" for -single-use: parse error"},
      {{"link", "create", "demo", "--max-uses", "3"}, "flag provided but not defined: -max-uses"},
      {{"link", "create", "demo", "--expires", "1w"},
       "--expires: \"1w\" is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)"},
      {{"link", "create", "demo", "--expires", "2026-02-30"},
       "--expires: \"2026-02-30\" is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)"},
      {{"link", "create", "demo", "--expires", "\t"}, "--expires: empty timestamp"},
      {{"link", "create", "demo", "--expires"}, "flag needs an argument: -expires"},
      {{"link", "rm", "demo"}, "link rm <slug> <id>"},
      {{"link", "revoke", "demo", "a", "b"}, "link rm <slug> <id>"},
      {{"link", "rm", "demo", "-1"}, "flag provided but not defined: -1"},
      {{"link", "rm", "demo", "--abc"}, "flag provided but not defined: -abc"},
      {{"link", "rm", "demo", ".."}, "\"..\" is not a link id"},
      {{"link", "revoke", "demo", "."}, "\".\" is not a link id"},
      {{"link", "rm", " ", ".."}, "no slug given"},
  });
}

// singleUse goes out even when false, whereas an empty label or expiry is left out of the body. A
// bare date becomes midnight UTC, and an expiry already in the past is sent too.
TEST_F(LinksCommand, CreateAlwaysSendsSingleUse) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{}, R"({"singleUse":false})"},
      {{"--single-use"}, R"({"singleUse":true})"},
      {{"--single-use=false"}, R"({"singleUse":false})"},
      {{"-single-use=T"}, R"({"singleUse":true})"},
      {{"--label", "", "--expires", ""}, R"({"singleUse":false})"},
      {{"--label", "Client review", "--expires", "2026-08-15", "--single-use"},
       R"({"singleUse":true,"label":"Client review","expiresAt":"2026-08-15T00:00:00Z"})"},
      {{"--expires", "-2h"}, R"({"singleUse":false,"expiresAt":"2026-06-01T10:00:00Z"})"},
  };
  ti.on("POST", linksTarget, Reply::json(R"({"link":{"id":"k1"},"url":"https://x.test/s"})", 201));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args = {"link", "create", "demo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const std::optional<testing::Recorded> sent = runSendingOne(args);

    // The lines below dereference the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(sent->target, linksTarget);
    EXPECT_EQ(Json::parse(sent->body), Json::parse(c.body));
  }
}

// The run passes no --label, so the printed label shows that the rows come from the answer and not
// from the flags.
TEST_F(LinksCommand, CreatePrintsFourRowsThenTheURLAfterAnEmptyLine) {
  ti.on("POST", linksTarget,
        Reply::json(R"({
    "link":{"id":"k7","label":"Client review","createdAt":"2026-06-01T12:00:00Z",
            "expiresAt":"2026-08-15T00:00:00Z","singleUse":true,"uses":0,"revoked":false},
    "url":"https://preview.example.test/_quarnel/share?t=abc.def&sig=x%2Fy"})",
                    201));

  const RunResult r = run({"link", "add", "demo", "--single-use"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "id         k7\n"
            "label      Client review\n"
            "expiresAt  2026-08-15 00:00Z\n"
            "singleUse  yes\n"
            "\n"
            "https://preview.example.test/_quarnel/share?t=abc.def&sig=x%2Fy\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(LinksCommand, CreateKeepsALongURLWholeAndCleansControlCharacters) {
  const std::string longURL = "https://preview.example.test/s?t=" + std::string(200, 'a');
  struct Case {
    std::string url;
    std::string printed;
  };
  // CR LF together, a lone LF and a tab each become one space; a lone CR, the escape character and
  // the right-to-left override U+202E become U+FFFD. One expected text is split before its c
  // because c is a hex digit and would extend the \xBD escape.
  const std::vector<Case> cases = {
      {longURL, longURL},
      {"https://x.test/\u001b[2Jt", "https://x.test/\xEF\xBF\xBD[2Jt"},
      {"https://x.test/a\r\nb\rc",
       "https://x.test/a b\xEF\xBF\xBD"
       "c"},
      {"https://x.test/\n?t=\n1\t2\xE2\x80\xAE", "https://x.test/ ?t= 1 2\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Json answer = {{"link", {{"id", "k8"}, {"label", " "}}}, {"url", c.url}};
    ti.on("POST", linksTarget, Reply::json(answer.dump(), 201));

    const RunResult r = run({"link", "create", "demo"});

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "id         k8\nlabel      -\nexpiresAt  -\nsingleUse  no\n\n" + c.printed + "\n");
  }
}

// Here link is a string and not an object, so the run succeeds only if --json reprints the answer
// without looking for the fields of a link.
TEST_F(LinksCommand, CreateJSONPrintsTheWholeAnswerUnread) {
  ti.on("POST", linksTarget, Reply::json(R"({"link":"odd","url":"https://x.test/s"})", 201));
  const RunResult r = run({"link", "create", "demo", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"link\": \"odd\",\n  \"url\": \"https://x.test/s\"\n}\n");
}

// An unescaped slash would split the id into two path segments, and # would start a fragment. The
// leading --json leaves the confirmation line as plain text.
TEST_F(LinksCommand, RmEscapesTheIdAsOneSegment) {
  ti.on("DELETE", linksTarget + "/a%2Fb%23c", Reply::json("", 204));

  const RunResult r = run({"--json", "link", "revoke", "demo", "a/b#c"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "revoked a/b#c on demo\n");
  ASSERT_EQ(ti.requests().size(), 1u);
  EXPECT_EQ(ti.requests()[0].method, "DELETE");
  EXPECT_EQ(ti.requests()[0].target, linksTarget + "/a%2Fb%23c");
}

// Cleaning applies to the echo alone: the request carries the exact bytes as %1B, %07 and %0A,
// while the output shows U+FFFD for the first two and a space for the line feed.
TEST_F(LinksCommand, RmEchoesTheIdAndSlugOnOneCleanLine) {
  ti.on("DELETE", linksTarget + "/k%1B%5D0%3Bx%07%0Ay", Reply::json("", 204));

  const RunResult r = run({"link", "rm", "demo", "k\x1b]0;x\a\ny"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "revoked k\xEF\xBF\xBD]0;x\xEF\xBF\xBD y on demo\n");
}

}  // namespace
}  // namespace quarnel
