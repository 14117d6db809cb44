// `requests --follow` and `audit --follow` through run() against the test instance, whose answers
// change from one request to the next, and Ctrl-C through a pseudo-terminal to the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "support/terminal_run.h"

namespace quarnel::testing {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string requestsTarget = "/_quarnel/api/v1/sites/demo/requests?limit=3";
const std::string header =
    "TS                 STATUS  METHOD   PATH                                IP               WHO\n";

/// A request log entry at 2026-06-01 10:<minute>, for `path`, by anna from 192.0.2.1.
Json request(int minute, const std::string& path, int status = 200) {
  return {{"ts", "2026-06-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z"},
          {"method", "GET"},
          {"host", "demo.example.test"},
          {"path", path},
          {"query", ""},
          {"status", status},
          {"ms", 3},
          {"ip", "192.0.2.1"},
          {"userAgent", "curl/8"},
          {"referer", ""},
          {"access", "pin"},
          {"subject", "anna"},
          {"bot", false},
          {"nav", true}};
}

/// An answer holding `entries`, newest first as the instance sends them, indented by `indent` spaces
/// when it is not -1.
Reply answer(const std::vector<Json>& entries, int indent = -1) { return Reply::json(Json(entries).dump(indent)); }

/// The table row of request(minute, path).
std::string rowOf(int minute, const std::string& path) {
  std::string row =
      "2026-06-01 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + "Z  200     GET      " + path;
  row.append(36 - path.size(), ' ');
  return row + "192.0.2.1        anna\n";
}

/// The lines of `text`, without their line feeds.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

using Follow = CommandTest;

TEST_F(Follow, UsageErrorsComeBeforeAnyConnection) {
  const std::string duration = "--for must be a duration greater than zero (90s, 10m, 1h)";
  expectUsageErrorsWithoutConnection({
      {{"requests", "demo", "--for", "5s"}, "--for needs --follow"},
      {{"audit", "demo", "--for", "5s"}, "--for needs --follow"},
      {{"requests", "demo", "--follow", "--for", "0s"}, duration},
      {{"requests", "demo", "--follow", "--for", "-5m"}, duration},
      {{"requests", "demo", "--follow", "--for", "5"}, duration},
      {{"requests", "demo", "--follow", "--for", "1.5m"}, duration},
      {{"requests", "demo", "--follow", "--for", "5 s"}, duration},
      {{"audit", "demo", "--follow", "--for", ""}, duration},
      {{"audit", "demo", "--follow", "--for", "99999999999999d"}, duration},
      {{"requests", "demo", "--follow", "--limit", "0"}, "--limit must be at least 1"},
      {{"requests", "demo", "--follow", "--to", "2026-13-01"}, "--to must be YYYY-MM-DD"},
  });
}

// Entries come oldest first; an entry already printed is recognised by its fields wherever it
// stands in a later answer, and one new at the very second of the newest printed is still printed.
TEST_F(Follow, PrintsEachEntryOnceInOrderAcrossOverlappingAnswers) {
  ti.onSequence("GET", requestsTarget,
                {
                    answer({request(2, "/c"), request(1, "/b"), request(0, "/a")}),
                    answer({request(4, "/e"), request(3, "/d"), request(2, "/c")}),
                    answer({request(4, "/e"), request(3, "/d"), request(2, "/c")}),
                    answer({request(4, "/f"), request(4, "/e"), request(3, "/d")}),
                });

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "10s"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header + rowOf(0, "/a") + rowOf(1, "/b") + rowOf(2, "/c") + rowOf(3, "/d") + rowOf(4, "/e") +
                       rowOf(4, "/f"));
  // 1 s after news, doubling while nothing new comes, and the last pause cut to the end of the 10 s.
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(1000), milliseconds(1000), milliseconds(2000), milliseconds(1000),
                                       milliseconds(2000), milliseconds(3000)));
  EXPECT_EQ(ti.requests().size(), 7u);
}

TEST_F(Follow, IdenticalEntriesOfOneSecondAreCountedNotMerged) {
  const Json same = request(5, "/same");
  ti.onSequence("GET", requestsTarget, {answer({same, same}), answer({same, same, same}), answer({same, same, same})});

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "3s"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, header + rowOf(5, "/same") + rowOf(5, "/same") + rowOf(5, "/same"));
}

TEST_F(Follow, ABurstBeyondOneAnswerIsSaidToHaveLostEntries) {
  ti.onSequence("GET", requestsTarget,
                {
                    answer({request(0, "/a")}),
                    answer({request(3, "/d"), request(2, "/c"), request(1, "/b")}),  // /a fell out of it
                    answer({request(5, "/f"), request(4, "/e"), request(3, "/d")}),  // full, but reaches /d
                });

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "2s"});

  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, header + rowOf(0, "/a") + rowOf(1, "/b") + rowOf(2, "/c") + rowOf(3, "/d") + rowOf(4, "/e") +
                       rowOf(5, "/f"));
  EXPECT_EQ(r.err,
            "quarnel: more than 3 entries arrived between two requests; some may have been missed (a larger --limit "
            "holds more)\n");
}

TEST_F(Follow, AFailedRequestIsRetriedAndSaidOnce) {
  cli.requestTimeLimit = milliseconds(200);
  ti.onSequence("GET", requestsTarget,
                {
                    answer({request(0, "/a")}),
                    Reply::text("upstream went away", 502),
                    answer({request(1, "/b")}).delayed(2000),  // past the time limit: no answer
                    answer({request(2, "/c"), request(1, "/b")}),
                });

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "9s"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, header + rowOf(0, "/a") + rowOf(1, "/b") + rowOf(2, "/c"));
  EXPECT_EQ(occurrences(r.err, "quarnel: "), 1u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("502"));
  EXPECT_THAT(r.err, EndsWith("\n  retrying until it answers\n"));
  // Backing off through both failures, then back to 1 s once entries arrive.
  EXPECT_THAT(std::vector<milliseconds>(cli.pauses->begin(), cli.pauses->begin() + 4),
              ElementsAre(milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(1000)));
}

TEST_F(Follow, RefusalsEndTheRunAsWithoutFollowing) {
  for (const int status : {400, 401, 403, 404}) {
    SCOPED_TRACE(status);
    ti.onSequence("GET", requestsTarget, {answer({request(0, "/a")}), Reply::json(R"({"error":"refused"})", status)});

    const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "1m"});

    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, header + rowOf(0, "/a"));
    EXPECT_THAT(r.err, HasSubstr(std::to_string(status)));
    EXPECT_EQ(occurrences(r.err, "quarnel: "), 1u);
    EXPECT_THAT(r.err, Not(HasSubstr("retrying")));
  }
}

TEST_F(Follow, TheFiltersApplyToEveryRequest) {
  const std::string target = "/_quarnel/api/v1/sites/demo/requests?from=2026-06-01&limit=200&q=checkout";
  ti.on("GET", target, answer({request(0, "/checkout")}));

  const RunResult r = run({"request", "demo", "--from", "2026-06-01", "--find", "checkout", "--follow", "--for", "2s"});

  EXPECT_EQ(r.code, 0);
  for (const Recorded& sent : ti.requests()) EXPECT_EQ(sent.target, target);
  EXPECT_EQ(ti.requests().size(), 3u);
}

// Each line is one entry as the instance sent it, read back by a JSON reader; the space of a
// pretty-printed answer is left out, the space inside strings kept.
TEST_F(Follow, JsonIsOneEntryPerLineThatAJsonReaderReadsBack) {
  Json odd = request(1, "/with space, \"quote\" and \u00e9");
  odd["userAgent"] = "Mozilla/5.0 (X11; Linux)\n";
  ti.onSequence("GET", requestsTarget, {answer({request(0, "/a")}, 2), answer({odd, request(0, "/a")}, 4)});

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "1s", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_THAT(r.out, EndsWith("\n"));
  EXPECT_EQ(Json::parse(lines[0]), request(0, "/a"));
  EXPECT_EQ(Json::parse(lines[1]), odd);
  EXPECT_THAT(lines[1], HasSubstr(R"("path":"/with space, \"quote\" and )"));
  EXPECT_THAT(lines[1], Not(HasSubstr(": ")));
}

TEST_F(Follow, AuditFollowsWithItsOwnColumns) {
  const std::string target = "/_quarnel/api/v1/sites/demo/audit?limit=200";
  const auto entry = [](int minute, const std::string& subject) {
    return Json{{"ts", "2026-06-01T10:0" + std::to_string(minute) + ":00Z"},
                {"site", "demo"},
                {"event", "pin_ok"},
                {"method", "pin"},
                {"subject", subject},
                {"ip", "192.0.2.1"},
                {"userAgent", "x"},
                {"detail", nullptr}};
  };
  ti.onSequence("GET", target,
                {answer({entry(1, "bob"), entry(0, "anna")}), answer({entry(2, "cleo"), entry(1, "bob")})});

  const RunResult r = run({"audit", "demo", "--follow", "--for", "1s"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "TS                 EVENT         METHOD    SUBJECT                       IP               DETAIL\n"
            "2026-06-01 10:00Z  pin_ok        pin       anna                          192.0.2.1        -\n"
            "2026-06-01 10:01Z  pin_ok        pin       bob                           192.0.2.1        -\n"
            "2026-06-01 10:02Z  pin_ok        pin       cleo                          192.0.2.1        -\n");
}

TEST_F(Follow, LongCellsAreClippedAsInTheTableAndWideOnesPushTheirLineOnly) {
  Json wide = request(1, "/a/very/long/path/that/goes/on/and/on/and/on");
  wide["ip"] = "2001:db8:ffff:ffff:ffff:ffff:ffff:1";
  ti.on("GET", requestsTarget, answer({wide, request(0, "/a")}));

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "1s"});

  EXPECT_EQ(r.out, header + rowOf(0, "/a") +
                       "2026-06-01 10:01Z  200     GET      /a/very/long/path/that/goes/on/an…  "
                       "2001:db8:ffff:ffff:ffff:ffff:ffff:1  anna\n");
}

TEST_F(Follow, CtrlCEndsTheBinaryWithExitCode130BetweenTwoLines) {
  ti.on("GET", requestsTarget, answer({request(1, "/b"), request(0, "/a")}));
  const std::vector<std::string> args = {"--url", ti.url(),  "--token", "tok",     "requests",
                                         "demo",  "--limit", "3",       "--follow"};

  const auto [seen, status] =
      runOnTerminal(args, {{"QUARNEL_CONFIG", cli.configPath()}}, {.interruptAt = "/b", .interrupt = typeControlC});

  ASSERT_TRUE(WIFEXITED(status)) << seen;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_THAT(seen, HasSubstr("192.0.2.1        anna\r\n"));  // the terminal turns each line feed into CR LF
  EXPECT_THAT(seen, Not(HasSubstr("quarnel:")));
}

}  // namespace
}  // namespace quarnel::testing
