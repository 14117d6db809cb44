/*
 * Checks the requests command from its arguments to the HTTP query it sends and the text it
 * prints. Each test runs the command through the shared fixture, which answers GET requests with
 * canned replies, and judges exit code, output and errors. A reply is registered for an exact
 * target before the command runs, so a query that differs in order or encoding does not get it.
 * Usage errors are tested apart, with no reply registered, because they must appear before a
 * connection is resolved.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace quarnel {
namespace {

using testing::Reply;
using testing::RunResult;

const std::string requestsPath = "/_quarnel/api/v1/sites/demo/requests";
const std::string requestsUsage = "requests <slug> [--limit N] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--find text]";

using RequestsCommand = testing::CommandTest;

TEST_F(RequestsCommand, QueryHoldsTheGivenKeysInAlphabeticalOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  };
  // A limit of 200 is sent when none is given, and empty values drop their key. A range whose
  // start lies after its end is passed on as it is. In the --find row, @ becomes %40 and ü its two
  // UTF-8 bytes %C3%BC, a space elsewhere becomes +, and ~ stays.
  const std::vector<Case> cases = {
      {{"requests", "demo"}, "limit=200"},
      {{"request", "demo"}, "limit=200"},
      {{"requests", "demo", "--to", "2026-01-31", "--find", "a b", "--from", "2026-01-01"},
       "from=2026-01-01&limit=200&q=a+b&to=2026-01-31"},
      {{"requests", "demo", "--from", "2026-03-01", "--to", "2026-02-01", "--limit", "5000"},
       "from=2026-03-01&limit=5000&to=2026-02-01"},
      {{"requests", "demo", "--find", "anna@example.com/ü&x=1~"}, "limit=200&q=anna%40example.com%2F%C3%BC%26x%3D1~"},
      {{"requests", "demo", "--from", "", "--find", "", "--to", "2024-02-29"}, "limit=200&to=2024-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string target = requestsPath + "?" + c.query;
    ti.on("GET", target, Reply::json("[]"));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "(none)\n");
    // Stops here when nothing was sent, since back() on an empty list is undefined.
    ASSERT_FALSE(ti.requests().empty());
    EXPECT_EQ(ti.requests().back().target, target);
  }
}

// Run without any connection settings: a usage error must come before the connection is resolved.
TEST_F(RequestsCommand, UsageErrorsComeInOrderBeforeAnyConnection) {
  // Rows with two mistakes fix which one is reported: argument count before limit, limit before
  // dates, and --from before --to whatever their order on the command line. 2100-02-29 is refused
  // because a century is a leap year only when divisible by 400.
  expectUsageErrorsWithoutConnection({
      {{"requests"}, requestsUsage},
      {{"requests", "a", "b", "--limit", "0"}, requestsUsage},
      {{"requests", "demo", "--limit", "x"}, "invalid value \"x\" for flag -limit: parse error"},
      {{"requests", "demo", "--limit", "0", "--from", "2026-02-30"}, "--limit must be at least 1"},
      {{"requests", "demo", "--from", "2026-02-30"}, "--from must be YYYY-MM-DD"},
      {{"requests", "demo", "--from", "2100-02-29"}, "--from must be YYYY-MM-DD"},
      {{"requests", "demo", "--to", "2026-1-5"}, "--to must be YYYY-MM-DD"},
      {{"requests", "demo", "--to", "2026-01-05", "--from", "2026-01-5"}, "--from must be YYYY-MM-DD"},
      {{"requests", "demo", "--to", "2026-13-01", "--from", "2026-02-29"}, "--from must be YYYY-MM-DD"},
      {{"requests", "demo", "--from", " 2026-01-05"}, "--from must be YYYY-MM-DD"},
      {{"requests", "demo", "--to", "2026-01-05T00:00:00Z"}, "--to must be YYYY-MM-DD"},
      {{"requests", "a/b", "--to", "2026-01-05 "}, "--to must be YYYY-MM-DD"},
      {{"requests", "a b"}, "\"a b\" is not a slug"},
  });
}

TEST_F(RequestsCommand, PrintsEntriesWithWhoChosenAndCellsClipped) {
  // The entries cover the choice for WHO: bot wins over a subject, a subject over the access kind,
  // and share-link shows when the subject is empty. A pin entry with a blank subject gives a dash.
  ti.on("GET", requestsPath + "?limit=200", Reply::json(R"([
    {"ts": "2026-05-31T09:15:42Z", "method": "GET", "host": "demo.example.test", "status": 200, "ms": 12,
     "path": "/a/very/long/path/that/goes/on/and/on", "ip": "2001:db8:85a3::8a2e:370:7334",
     "subject": "anna@example.com", "access": "pin", "bot": true, "nav": true},
    {"ts": "2026-05-31T09:14:00Z", "method": "POST", "status": 302, "path": "/login",
     "ip": "10.0.0.1", "subject": "someone.with.a.long.name@example.com", "access": "magic-link"},
    {"method": "", "status": 0, "path": "  ", "subject": "", "access": "share-link"},
    {"method": "HEAD", "status": 404, "path": "/exactly/thirty-four/characters/ok", "subject": null, "access": null},
    {"method": "GET", "status": 200, "path": "/", "subject": "  ", "access": "pin"}
  ])"));
  const RunResult r = run({"requests", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  // PATH holds 34 characters: the 37-character path keeps 33 and an ellipsis, while the one of
  // exactly 34 stays whole. WHO is clipped at 24 in the same way. A blank path prints a dash, but
  // an empty method stays blank.
  EXPECT_EQ(r.out,
            "TS                 STATUS  METHOD  PATH                                IP                            WHO\n"
            "2026-05-31 09:15Z  200     GET     /a/very/long/path/that/goes/on/an…  2001:db8:85a3::8a2e:370:7334  "
            "bot\n"
            "2026-05-31 09:14Z  302     POST    /login                              10.0.0.1                      "
            "someone.with.a.long.nam…\n"
            "-                  0               -                                   -                             "
            "share-link\n"
            "-                  404     HEAD    /exactly/thirty-four/characters/ok  -                             -\n"
            "-                  200     GET     /                                   -                             -\n");
}

TEST_F(RequestsCommand, JsonPrintsTheRawAnswer) {
  ti.on("GET", requestsPath + "?limit=1", Reply::json(R"([{"status":200,"path":"/","bot":false}])"));
  const RunResult r = run({"request", "demo", "--limit", "1", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The answer is indented but its keys keep the order received: status, path, bot, not
  // alphabetical.
  EXPECT_EQ(r.out, "[\n  {\n    \"status\": 200,\n    \"path\": \"/\",\n    \"bot\": false\n  }\n]\n");
}

TEST_F(RequestsCommand, AnAnswerOfAnotherShapeFailsEvenWithJson) {
  // A fractional status is enough to refuse the answer, and nothing may reach standard output.
  ti.on("GET", requestsPath + "?limit=200", Reply::json(R"([{"status": 200.5}])"));
  const RunResult r = run({"--json", "requests", "demo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith("quarnel: GET " + ti.url() + requestsPath +
                                           "?limit=200 answered something that is not the documented shape"));
}

}  // namespace
}  // namespace quarnel
