/*
 * Runs the audit command against a fake instance and checks the request it sends, the table or
 * JSON it prints and the errors it reports. A test registers a reply under the exact target, path
 * and query together, then runs the command line through the fixture and compares exit code,
 * output and error text. Usage errors are tested apart from this, with no connection settings at
 * all.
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

const std::string auditPath = "/_quarnel/api/v1/sites/demo/audit";

using AuditCommand = testing::CommandTest;

// The limit is 200 when the flag is missing, the flag may stand before or after the slug, and
// blanks around the slug are dropped, so " demo " asks for the same target as "demo".
TEST_F(AuditCommand, AsksForTheLimitGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"audit", "demo"}, auditPath + "?limit=200"},
      {{"audit", "demo", "--limit", "1"}, auditPath + "?limit=1"},
      {{"audit", "--limit=5000", "demo"}, auditPath + "?limit=5000"},
      {{"audit", " demo "}, auditPath + "?limit=200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ti.on("GET", c.target, Reply::json("[]"));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "(none)\n");
    // This has to be an ASSERT: back() on an empty vector is undefined, so the test must stop here
    // if nothing was sent.
    ASSERT_FALSE(ti.requests().empty());
    EXPECT_EQ(ti.requests().back().method, "GET");
    EXPECT_EQ(ti.requests().back().target, c.target);
  }
}

// Run without any connection settings: a usage error must come before the connection is resolved.
TEST_F(AuditCommand, UsageErrorsComeInOrderBeforeAnyConnection) {
  // Lines with two mistakes pin the order of the checks. A wrong number of operands comes before a
  // bad limit, and a bad limit before a bad slug: "a/b" with --limit 0 is told about the limit,
  // and about the slug only once the limit is fine.
  expectUsageErrorsWithoutConnection({
      {{"audit"}, "audit <slug> [--limit N]"},
      {{"audit", "a", "b", "--limit", "0"}, "audit <slug> [--limit N]"},
      {{"audit", "demo", "--limit", "0"}, "--limit must be at least 1"},
      {{"audit", "demo", "--limit", "-5"}, "--limit must be at least 1"},
      {{"audit", "a/b", "--limit", "0"}, "--limit must be at least 1"},
      {{"audit", "demo", "--limit", "many"}, "invalid value \"many\" for flag -limit: parse error"},
      {{"audit", "a/b"}, "\"a/b\" is not a slug"},
      {{"audit", "  "}, "no slug given"},
  });
}

// Null, empty, blank and missing values all print as a dash, and unknown members are ignored. The
// 29-character subject is cut to 27 characters and an ellipsis, while the one of exactly 28 stays
// whole; for the detail the width is 32. Times are turned into UTC without seconds, so
// 01:59:59+02:00 becomes 23:59Z of the day before.
TEST_F(AuditCommand, PrintsEntriesInTheAnswersOrderWithDashesAndClips) {
  ti.on("GET", auditPath + "?limit=200", Reply::json(R"([
    {"ts": "2026-05-31T09:15:42Z", "site": "demo", "event": "gate.pin", "method": "pin",
     "subject": "abcdefghijklmnopqrstuvwxyz123", "ip": "2001:db8:85a3::8a2e:370:7334",
     "userAgent": "curl/8", "detail": "first visit\tafter\nthe launch ok!!", "extra": {"ignored": true}},
    {"ts": null, "event": "", "method": "  ", "subject": " ", "ip": null, "detail": ""},
    {"ts": "2026-05-31T01:59:59+02:00", "event": "link.open", "method": "share-link",
     "subject": "abcdefghijklmnopqrstuvwxyz12", "ip": "10.0.0.1", "detail": "0123456789abcdefghijklmnopqrstuv"}
  ])"));
  const RunResult r = run({"audit", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Padding counts characters, not bytes: the ellipsis takes three bytes in UTF-8, yet the IP
  // column still lines up.
  EXPECT_EQ(r.out,
            "TS                 EVENT      METHOD      SUBJECT                       IP                            "
            "DETAIL\n"
            "2026-05-31 09:15Z  gate.pin   pin         abcdefghijklmnopqrstuvwxyz1…  2001:db8:85a3::8a2e:370:7334  "
            "first visit after the launch ok…\n"
            "-                             -           -                             -                             -\n"
            "2026-05-30 23:59Z  link.open  share-link  abcdefghijklmnopqrstuvwxyz12  10.0.0.1                      "
            "0123456789abcdefghijklmnopqrstuv\n");
}

// Numbers keep their spelling, 1.50 and not 1.5, and members keep their order. An empty body
// prints as null.
TEST_F(AuditCommand, JsonPrintsTheAnswerReindented) {
  struct Case {
    std::string body;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {R"([{"event":"gate.pin","ts":"2026-05-31T09:15:42Z","n":1.50}])",
       "[\n  {\n    \"event\": \"gate.pin\",\n    \"ts\": \"2026-05-31T09:15:42Z\",\n    \"n\": 1.50\n  }\n]\n"},
      {"", "null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ti.on("GET", auditPath + "?limit=200", Reply::json(c.body));
    const RunResult r = run({"--json", "audit", "demo"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.printed);
  }
}

TEST_F(AuditCommand, AnAnswerThatIsNotAListFailsEvenWithJson) {
  ti.on("GET", auditPath + "?limit=200", Reply::json(R"({"entries": []})"));
  // The answer is decoded in both modes, so --json does not pass an object through; nothing may
  // reach the output before the failure.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    const RunResult r = json ? run({"audit", "demo", "--json"}) : run({"audit", "demo"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("quarnel: GET " + ti.url() + auditPath +
                                             "?limit=200 answered something that is not the documented shape"));
  }
}

}  // namespace
}  // namespace quarnel
