// `requests --follow` and `audit --follow` through run() against the test instance, whose answers
// change from one request to the next, and Ctrl-C through a pseudo-terminal to the built binary.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <thread>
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
  // None after news, which fill a third of an answer or more here; 1 s after no news, growing by
  // half while nothing new comes, and the last pause cut to the end of the 10 s.
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(1000), milliseconds(1000), milliseconds(1500), milliseconds(2250),
                                       milliseconds(3375), milliseconds(875)));
  EXPECT_EQ(ti.requests().size(), 9u);
}

TEST_F(Follow, IdenticalEntriesOfOneSecondAreCountedNotMerged) {
  const Json same = request(5, "/same");
  ti.onSequence("GET", requestsTarget, {answer({same, same}), answer({same, same, same}), answer({same, same, same})});

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "3s"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, header + rowOf(5, "/same") + rowOf(5, "/same") + rowOf(5, "/same"));
}

// A full answer that holds nothing of the one before is asked again at once; that entries may have
// been missed is said at once, then at most once a minute with how many answers were full since.
TEST_F(Follow, ABurstBeyondOneAnswerIsAskedAgainAtOnceAndSaidOnceAMinute) {
  const Reply second = answer({request(6, "/g"), request(5, "/f"), request(4, "/e")});  // /d fell out too
  std::vector<Reply> replies = {
      answer({request(0, "/a")}), answer({request(3, "/d"), request(2, "/c"), request(1, "/b")}),  // /a fell out of it
  };
  // Ten answers without news: pauses of 1, 1.5, 2.25, 3.375, 5.0625, 7.59375 s and 10 s four times.
  for (int i = 0; i < 11; ++i) replies.push_back(second);
  replies.push_back(answer({request(9, "/j"), request(8, "/i"), request(7, "/h")}));  // more than a minute on
  ti.onSequence("GET", requestsTarget, replies);

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "2m"});

  EXPECT_EQ(r.code, 0);
  std::string rows = header;
  for (int minute = 0; minute < 10; ++minute) rows += rowOf(minute, std::string("/") + char('a' + minute));
  EXPECT_EQ(r.out, rows);
  const std::string said =
      "quarnel: some entries may have been missed: {} answer(s) of 3 entries held none of the "
      "one before; --limit 5000 would hold more\n";
  EXPECT_EQ(r.err, fmt::format(fmt::runtime(said), 1) + fmt::format(fmt::runtime(said), 2));
  // None until the answers without news.
  EXPECT_THAT(std::vector<milliseconds>(cli.pauses->begin(), cli.pauses->begin() + 2),
              ElementsAre(milliseconds(1000), milliseconds(1500)));
}

// At the instance's cap, no larger --limit is offered.
TEST_F(Follow, ABurstAtTheCapOffersNoLargerLimit) {
  const std::string target = "/_quarnel/api/v1/sites/demo/audit?limit=2000";
  const auto entry = [](const std::string& subject) {
    return Json{{"ts", "2026-06-01T10:00:00Z"}, {"event", "pin_ok"}, {"subject", subject}};
  };
  std::vector<Json> first, second;
  for (int i = 0; i < 2000; ++i) first.push_back(entry("a" + std::to_string(i)));
  for (int i = 0; i < 2000; ++i) second.push_back(entry("b" + std::to_string(i)));
  ti.onSequence("GET", target, {answer(first), answer(second), answer({})});

  const RunResult r = run({"audit", "demo", "--follow", "--for", "2s", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(linesOf(r.out).size(), 4000u);
  EXPECT_EQ(r.err,
            "quarnel: some entries may have been missed: 1 answer(s) of 2000 entries held none of the one before\n");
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
  // Backing off through both failures, never beyond 2 s; none after news, then 1 s.
  EXPECT_THAT(std::vector<milliseconds>(cli.pauses->begin(), cli.pauses->begin() + 3),
              ElementsAre(milliseconds(1000), milliseconds(1500), milliseconds(1000)));
}

// The first request is retried as every later one, for each kind of failure that is worth waiting
// out, and said once.
TEST_F(Follow, AFailedFirstRequestIsRetriedAndSaidOnce) {
  struct Case {
    std::string name;
    Reply failure;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"no answer", answer({request(9, "/late")}).delayed(2000), "quarnel: "},
      {"server error", Reply::text("upstream went away", 503), "503"},
      {"too many requests", Reply::json(R"({"error":"slow down"})", 429), "429"},
  };
  cli.requestTimeLimit = milliseconds(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ti.onSequence("GET", requestsTarget, {c.failure, c.failure, answer({request(0, "/a")})});

    const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "5s"});

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, header + rowOf(0, "/a"));
    EXPECT_EQ(occurrences(r.err, "quarnel: "), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_THAT(r.err, EndsWith("\n  retrying until it answers\n"));
  }
}

// --for ends the run on time even while a request hangs: the request is abandoned, not waited out
// to its own time limit, and the run ends as its time being up does.
TEST_F(Follow, ForEndsTheRunOnTimeThroughAStalledRequest) {
  cli.clockRuns = true;
  ti.onSequence("GET", requestsTarget, {answer({request(0, "/a")}), answer({request(1, "/b")}).delayed(8000)});

  const auto began = std::chrono::steady_clock::now();
  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "2s"});
  const auto took = std::chrono::steady_clock::now() - began;

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, header + rowOf(0, "/a"));
  EXPECT_EQ(r.err, "");
  EXPECT_LT(took, std::chrono::milliseconds(3500));
}

TEST_F(Follow, RefusalsEndTheRunAsWithoutFollowing) {
  for (const bool first : {false, true}) {
    for (const int status : {400, 401, 403, 404}) {
      SCOPED_TRACE(::testing::Message() << status << (first ? " to the first request" : " to a later request"));
      const Reply refusal = Reply::json(R"({"error":"refused"})", status);
      if (first) {
        ti.on("GET", requestsTarget, refusal);
      } else {
        ti.onSequence("GET", requestsTarget, {answer({request(0, "/a")}), refusal});
      }

      const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "1m"});

      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, header + (first ? "" : rowOf(0, "/a")));
      EXPECT_THAT(r.err, HasSubstr(std::to_string(status)));
      EXPECT_EQ(occurrences(r.err, "quarnel: "), 1u);
      EXPECT_THAT(r.err, Not(HasSubstr("retrying")));
    }
  }
}

// Without --limit each request asks for as many entries as the instance sends in one answer.
TEST_F(Follow, TheFiltersApplyToEveryRequest) {
  const std::string target = "/_quarnel/api/v1/sites/demo/requests?from=2026-06-01&limit=5000&q=checkout";
  ti.on("GET", target, answer({request(0, "/checkout")}));

  const RunResult r = run({"request", "demo", "--from", "2026-06-01", "--find", "checkout", "--follow", "--for", "2s"});

  EXPECT_EQ(r.code, 0);
  for (const Recorded& sent : ti.requests()) EXPECT_EQ(sent.target, target);
  // One new entry of the 5,000 an answer holds shortens the pause after it by four five-thousandths.
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(999), milliseconds(1000), milliseconds(1)));
}

// Each line is one entry as the instance sent it, read back by a JSON reader; the space of a
// pretty-printed answer is left out, the space inside strings kept.
TEST_F(Follow, JsonIsOneEntryPerLineThatAJsonReaderReadsBack) {
  Json odd = request(1, "/with space, \"quote\" and \u00e9");
  odd["userAgent"] = "Mozilla/5.0 (X11; Linux)\n";
  ti.onSequence("GET", requestsTarget, {answer({request(0, "/a")}, 2), answer({odd, request(0, "/a")}, 4)});

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "2s", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_THAT(r.out, EndsWith("\n"));
  EXPECT_EQ(Json::parse(lines[0]), request(0, "/a"));
  EXPECT_EQ(Json::parse(lines[1]), odd);
  EXPECT_THAT(lines[1], HasSubstr(R"("path":"/with space, \"quote\" and )"));
  EXPECT_THAT(lines[1], Not(HasSubstr(": ")));
}

// The characters a terminal must not be given raw are written as \u escapes, as in every --json
// output: DEL, a C1 control, a bidirectional override, a line separator.
TEST_F(Follow, JsonEscapesWhatATerminalMustNotBeGivenRaw) {
  const Json odd = request(1, "/a\u007fb\u0085c\u202ed\u2028e");
  ti.onSequence("GET", requestsTarget, {answer({request(0, "/a")}), answer({odd, request(0, "/a")})});

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "2s", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_THAT(lines[1], HasSubstr(R"("path":"/a\u007fb\u0085c\u202ed\u2028e")"));
  EXPECT_EQ(Json::parse(lines[1]), odd);
}

// --jq runs on each entry as it is printed, and an error of the expression ends the run at once,
// unlike a failed request, which is retried.
TEST_F(Follow, JqRunsOnEachEntryAndItsErrorEndsTheRun) {
  ti.onSequence("GET", requestsTarget,
                {answer({request(0, "/a", 502)}), answer({request(1, "/b"), request(0, "/a", 502)}),
                 answer({request(2, "/c", 500), request(1, "/b"), request(0, "/a", 502)})});
  const RunResult r =
      run({"requests", "demo", "--limit", "3", "--follow", "--for", "10s", "--jq", "select(.status >= 500) | .path"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "/a\n/c\n");

  const size_t before = ti.requests().size();
  const RunResult failed = run({"requests", "demo", "--limit", "3", "--follow", "--for", "10s", "--jq",
                                "if .path == \"/b\" then error(\"stop at \\(.path)\") else .path end"});
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.out, "/a\n");
  EXPECT_EQ(failed.err, "quarnel: --jq: stop at /b\n");
  EXPECT_EQ(ti.requests().size(), before + 1);
}

/// `entry` at the instant `ts`, or without a time when `ts` is null.
Json at(Json entry, const Json& ts) {
  entry["ts"] = ts;
  return entry;
}

// An entry is new when the answer before did not hold it, whatever its time: a slow request logged
// with its start time, an entry from far ahead, a clock stepping back, and a late one within one
// second are all printed, in the instance's order; that times ran backwards is said once.
TEST_F(Follow, EntriesAreNewWhateverTheirTime) {
  const Json a = request(5, "/a"), b = request(6, "/b");
  const Json slow = request(1, "/slow");
  const Json ahead = at(request(7, "/ahead"), "9999-12-31T23:59:59Z");
  const Json back = request(2, "/back");
  const Json later = at(request(0, "/later"), "2026-06-01T10:00:04.500Z");
  const Json earlier = at(request(0, "/earlier"), "2026-06-01T10:00:04.200Z");
  ti.onSequence("GET", requestsTarget,
                {
                    answer({b, a}),
                    answer({slow, b, a}),
                    answer({ahead, slow, b}),
                    answer({back, ahead, slow}),
                    answer({earlier, later, back}),
                });

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "5s", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Json> printed;
  for (const std::string& line : linesOf(r.out)) printed.push_back(Json::parse(line));
  EXPECT_THAT(printed, ElementsAre(a, b, slow, ahead, back, later, earlier));
  EXPECT_EQ(r.err,
            "quarnel: the log's times run backwards here; each entry is still printed once, in the instance's "
            "order\n");
}

// Entries without a time, or with a null one, are told apart by their other fields as any other.
TEST_F(Follow, EntriesWithoutTimeAreToldApartByTheirFields) {
  Json untimed = request(0, "/a");
  untimed.erase("ts");
  const Json nullTime = at(request(0, "/b"), nullptr);
  ti.onSequence("GET", requestsTarget,
                {answer({nullTime, untimed}), answer({untimed, nullTime, untimed}), answer({untimed, nullTime})});

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "3s", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Json> printed;
  for (const std::string& line : linesOf(r.out)) printed.push_back(Json::parse(line));
  EXPECT_THAT(printed, ElementsAre(untimed, nullTime, untimed));
  EXPECT_EQ(r.err, "");
}

TEST_F(Follow, AuditFollowsWithItsOwnColumns) {
  const std::string target = "/_quarnel/api/v1/sites/demo/audit?limit=2000";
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

  const RunResult r = run({"audit", "demo", "--follow", "--for", "2s"});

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

// Wide characters take two columns each, and the columns after them start where the heading's do.
TEST_F(Follow, RowsArePaddedByDisplayWidth) {
  ti.on("GET", requestsTarget, answer({request(1, "/文档/页面"), request(0, "/a")}));

  const RunResult r = run({"requests", "demo", "--limit", "3", "--follow", "--for", "1s"});

  EXPECT_EQ(r.code, 0) << r.err;
  const std::string wide =
      "2026-06-01 10:01Z  200     GET      /文档/页面" + std::string(36 - 10, ' ') + "192.0.2.1        anna\n";
  EXPECT_EQ(r.out, header + rowOf(0, "/a") + wide);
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

// Ctrl-C reaches a request in flight too: the request is abandoned, not waited out.
TEST_F(Follow, CtrlCEndsTheBinaryWhileARequestHangs) {
  ti.onSequence("GET", requestsTarget,
                {answer({request(1, "/b"), request(0, "/a")}), answer({request(2, "/c")}).delayed(60000)});
  const std::vector<std::string> args = {"--url", ti.url(),  "--token", "tok",     "requests",
                                         "demo",  "--limit", "3",       "--follow"};
  const auto typeOnceAsked = [this](int master, pid_t program) {
    for (int waited = 0; ti.requests().size() < 2 && waited < 60000; waited += 10) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    typeControlC(master, program);
  };

  const auto began = std::chrono::steady_clock::now();
  const auto [seen, status] =
      runOnTerminal(args, {{"QUARNEL_CONFIG", cli.configPath()}}, {.interruptAt = "/b", .interrupt = typeOnceAsked});

  ASSERT_TRUE(WIFEXITED(status)) << seen;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(ti.requests().size(), 2u);
  // Well before the 30 s time limit of a request, past which it would end without abandoning it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_THAT(seen, Not(HasSubstr("quarnel:")));
}

}  // namespace
}  // namespace quarnel::testing
