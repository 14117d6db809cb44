/*
 * Checks the stats command at two levels. The figure helpers for percentages, durations and
 * wrapped notes are called directly with tables of edge values. The other tests run the whole
 * command through the fixture: a test first registers a JSON answer with ti.on under the exact
 * path and query, then calls run, and compares exit code, stdout and stderr as full text. The
 * query is therefore checked even where only output is compared, and a changed default for days,
 * top or weeks touches many tests. Usage errors are the exception, as they must appear with no
 * connection set up.
 */
#include "stats_figures.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace quarnel {
namespace {

using testing::Reply;
using testing::RunResult;

const std::string statsPath = "/_quarnel/api/v1/sites/demo/stats";
// Expected whenever the number of slugs is not exactly one, whatever the flags say.
const std::string statsUsage =
    "stats <slug> [--days N] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--top N] [--cohorts [--weeks N]]";

/// `count` words of `word` joined by single spaces.
std::string words(const std::string& word, int count) {
  std::string out;
  // A count of zero or less gives an empty string. Four-letter words take 5 * count - 1 bytes, so
  // 17 of them make 84, which the wrapping test below relies on.
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(StatsPct, RoundsTheExactDoubleToOneDecimalHalvesToEven) {
  struct Case {
    double fraction;
    std::string text;
  };
  // The input is a fraction, not a percentage, and values above 1 are not capped: 1.5 gives
  // 150.0%.
  const std::vector<Case> cases = {
      {0.25, "25.0%"},    {0.4567, "45.7%"}, {1, "100.0%"},
      {0, "0.0%"},        {0.0025, "0.2%"},  // 0.25 exactly: the even digit 2
      {0.0075, "0.8%"},                      // 0.75 exactly: the even digit 8
      {0.0035, "0.4%"},                      // the product lands just above 0.35
      {0.12345, "12.3%"},                    // the product lands just below 12.345
      {0.9995, "100.0%"}, {1.5, "150.0%"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row failed.
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(pct(c.fraction), c.text);
  }
}

TEST(StatsFmtSeconds, WholeSecondsBelowAMinuteAndMinutesFromIt) {
  struct Case {
    double seconds;
    std::string text;
  };
  // The branch is chosen on the unrounded value, so 59.5 prints as 60s and not as 1m 00s. Halves
  // differ on the two sides: below a minute they go to the even second (42.5 gives 42, 43.5 gives
  // 44), from a minute on they go up (60.5 gives 61, shown as 1m 01s). There is no hour unit:
  // 86399.4 rounds to 86399, which is 1439 * 60 + 59.
  const std::vector<Case> cases = {
      {0, "0s"},
      {0.5, "0s"},
      {1.5, "2s"},
      {42.4, "42s"},
      {42.5, "42s"},
      {43.5, "44s"},
      {59.4, "59s"},
      {59.5, "60s"},
      {59.6, "60s"},
      {60, "1m 00s"},
      {60.5, "1m 01s"},
      {65.4, "1m 05s"},
      {119.5, "2m 00s"},
      {125.5, "2m 06s"},
      {3599.6, "60m 00s"},
      {3600, "60m 00s"},
      {86399.4, "1439m 59s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(fmtSeconds(c.seconds), c.text);
  }
}

TEST(StatsWrapNote, ReflowsWordsIntoLinesOfAtMostTheWidthInBytes) {
  struct Case {
    std::string text;
    // Bytes of text allowed on a line, without the six spaces that start each continuation line.
    // That is why "a b" still fits on one continuation line at width 5.
    size_t width;
    std::string note;
  };
  // A word longer than the width is never split but gets a line of its own. Each accented letter
  // here is two bytes, so the two pairs with their space need 4 + 1 + 4 = 9 and break at 8. The
  // escape character comes out as U+FFFD, so text from the server cannot send a control sequence
  // to the terminal.
  const std::vector<Case> cases = {
      {"", 88, ""},
      {" \t\r\n ", 88, ""},
      {"  a  b\tc\r\nd  ", 88, "a b c d"},
      {"aaa bbb ccc", 7, "aaa bbb\n      ccc"},
      {"aaa bbb ccc", 6, "aaa\n      bbb\n      ccc"},
      {"a verylongword b", 5, "a\n      verylongword\n      b"},
      {"verylongword a b", 5, "verylongword\n      a b"},
      {"\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 8, "\xC3\xA9\xC3\xA9\n      \xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 9, "\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9"},
      {"clear\x1b[2J screen", 88, "clear\xEF\xBF\xBD[2J screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrapNote(c.text, c.width), c.note);
  }
}

TEST(StatsPrintCaveats, NothingForNoCaveats) {
  std::ostringstream out;
  printCaveats(out, {});
  EXPECT_EQ(out.str(), "");
}

using StatsCommand = testing::CommandTest;

TEST_F(StatsCommand, QueryHoldsDaysAndTopAlwaysAndTheDaysGivenInAlphabeticalOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // An empty --from counts as not given. With --cohorts only weeks is sent and the other flags are
  // dropped; without it, --weeks is accepted but left out of the query.
  const std::vector<Case> cases = {
      {{"stats", "demo"}, statsPath + "?days=30&top=20"},
      {{"stats", "demo", "--from", "2026-03-01", "--top", "5"}, statsPath + "?days=30&from=2026-03-01&top=5"},
      {{"stats", "demo", "--top", "3", "--to", "2026-03-31", "--days", "7", "--from", "2026-03-01", "--weeks", "5"},
       statsPath + "?days=7&from=2026-03-01&to=2026-03-31&top=3"},
      {{"stats", "demo", "--to", "2026-03-31", "--from", ""}, statsPath + "?days=30&to=2026-03-31&top=20"},
      {{"stats", "demo", "--cohorts"}, statsPath + "/cohorts?weeks=12"},
      {{"stats", "demo", "--weeks", "2", "--cohorts"}, statsPath + "/cohorts?weeks=2"},
      {{"stats", "demo", "--days", "7", "--from", "2026-03-01", "--to", "2026-03-31", "--top", "5", "--cohorts",
        "--weeks", "52"},
       statsPath + "/cohorts?weeks=52"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ti.on("GET", c.target, Reply::json("{}"));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    // Calling back() on an empty container is undefined, so a run that sent no request must end
    // the test here.
    ASSERT_FALSE(ti.requests().empty());
    EXPECT_EQ(ti.requests().back().target, c.target);
  }
}

// Run without any connection settings: a usage error must come before the connection is resolved.
TEST_F(StatsCommand, UsageErrorsComeInOrderBeforeAnyConnection) {
  // Rows with two mistakes fix the order of the checks: number of slugs, then days, top, weeks,
  // from, to, and the slug's form last. Flags that the chosen mode does not send are checked too,
  // such as --days with --cohorts. Dates must exist as well as match the pattern: 2100 is
  // divisible by 100 but not by 400, so it has no 29 February.
  expectUsageErrorsWithoutConnection({
      {{"stats"}, statsUsage},
      {{"stats", "--days", "0"}, statsUsage},
      {{"stats", "a", "b", "--weeks", "1"}, statsUsage},
      {{"stats", "demo", "--days", "x"}, "invalid value \"x\" for flag -days: parse error"},
      {{"stats", "demo", "--cohorts=maybe"}, "invalid boolean value \"maybe\" for -cohorts: parse error"},
      {{"stats", "demo", "--top", "0", "--days", "0"}, "--days must be at least 1"},
      {{"stats", "demo", "--days", "0", "--cohorts"}, "--days must be at least 1"},
      {{"stats", "demo", "--weeks", "1", "--top", "0"}, "--top must be at least 1"},
      {{"stats", "demo", "--from", "2026-3-01", "--weeks", "1"}, "--weeks must be at least 2"},
      {{"stats", "demo", "--weeks", "1", "--cohorts"}, "--weeks must be at least 2"},
      {{"stats", "demo", "--from", "2026-3-01"}, "--from must be YYYY-MM-DD"},
      {{"stats", "demo", "--from", "2026-03-1"}, "--from must be YYYY-MM-DD"},
      {{"stats", "demo", "--to", "2026-02-30"}, "--to must be YYYY-MM-DD"},
      {{"stats", "demo", "--to", "2100-02-29"}, "--to must be YYYY-MM-DD"},
      {{"stats", "demo", "--to", " 2026-02-01"}, "--to must be YYYY-MM-DD"},
      {{"stats", "demo", "--to", "2026-02-30", "--from", "2026-1-5"}, "--from must be YYYY-MM-DD"},
      {{"stats", "a/b", "--to", "2025-02-29", "--cohorts"}, "--to must be YYYY-MM-DD"},
      {{"stats", "a/b", "--cohorts"}, "\"a/b\" is not a slug"},
  });
}

TEST_F(StatsCommand, PrintsTheTotalsThenTheNonEmptyTopListsThenTheCaveats) {
  // 60 characters, too long for the key column. It is cut to 47 plus an ellipsis, making 48
  // columns, and two spaces follow. The ellipsis is three bytes but must count as one column, or
  // the counts would not line up at column 50.
  const std::string longPath = "/" + std::string(59, 'p');
  // An empty list and a null one are both left out with their headings, and the unknown field
  // "future" is accepted. Coverage is printed as sent, not worked out from the three consent
  // counts.
  ti.on("GET", statsPath + "?days=30&top=20",
        Reply::json(R"({
    "slug": "demo", "identity": "consented-device", "from": "2026-05-02", "to": "2026-05-31",
    "totals": {"views": 1234, "sessions": 456, "dailyVisitors": 321, "bounces": 100, "bounceRate": 0.4567,
               "durationSeconds": 57000, "averageSessionSeconds": 125.5, "identified": 12, "returning": 34,
               "bots": 56, "consent": {"granted": 200, "denied": 50, "unknown": 71, "coverage": 0.25}},
    "top": {"paths": [{"key": "/", "count": 800}, {"key": ")" +
                    longPath + R"(", "count": 20}, {"key": "", "count": 3}],
            "referrers": [], "sources": [{"key": "newsletter", "count": 40}], "devices": null,
            "statuses": [{"key": "200", "count": 1200}, {"key": "404", "count": 34}]},
    "caveats": ["Daily visitors are summed per day.", ""],
    "future": "ignored"
  })"));
  const RunResult r = run({"stats", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  // An empty key still gets its row, as 50 spaces and the count, and an empty caveat still prints
  // its "note: " prefix.
  EXPECT_EQ(r.out,
            "RANGE           2026-05-02 → 2026-05-31 (UTC)\n"
            "IDENTITY        consented-device\n"
            "VIEWS           1234\n"
            "SESSIONS        456\n"
            "DAILY VISITORS  321  (summed per day — see caveats)\n"
            "BOUNCE RATE     45.7%\n"
            "AVG SESSION     2m 06s\n"
            "IDENTIFIED      12\n"
            "RETURNING       34\n"
            "BOTS            56\n"
            "CONSENT         200 granted · 50 denied · 71 unknown (25.0%)\n"
            "\n"
            "PATH                                              VIEWS\n"
            "/                                                 800\n" +
                longPath.substr(0, 47) + "…  20\n" + std::string(50, ' ') +
                "3\n"
                "\n"
                "SOURCE      VIEWS\n"
                "newsletter  40\n"
                "\n"
                "STATUS  VIEWS\n"
                "200     1200\n"
                "404     34\n"
                "\n"
                "note: Daily visitors are summed per day.\n"
                "note: \n");
}

TEST_F(StatsCommand, EmptyTopListsAndNoCaveatsLeaveTheBlockAlone) {
  // Counts missing from the answer print as 0, and a whole number such as 1 is accepted where a
  // fraction is expected.
  ti.on("GET", statsPath + "?days=30&top=20", Reply::json(R"({
    "identity": "ip", "from": "2026-05-02", "to": "2026-05-31",
    "totals": {"bounceRate": 1, "averageSessionSeconds": 59.6, "consent": {"coverage": 0}},
    "top": {"paths": [], "referrers": [], "sources": [], "devices": [], "statuses": []}, "caveats": []
  })"));
  const RunResult r = run({"stats", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "RANGE           2026-05-02 → 2026-05-31 (UTC)\n"
            "IDENTITY        ip\n"
            "VIEWS           0\n"
            "SESSIONS        0\n"
            "DAILY VISITORS  0  (summed per day — see caveats)\n"
            "BOUNCE RATE     100.0%\n"
            "AVG SESSION     60s\n"
            "IDENTIFIED      0\n"
            "RETURNING       0\n"
            "BOTS            0\n"
            "CONSENT         0 granted · 0 denied · 0 unknown (0.0%)\n");
}

TEST_F(StatsCommand, CaveatsWrapAt88BytesUnderTheFirstLetter) {
  // 43 + 1 + 44 is exactly 88 bytes, so x and y share the first line. Of the 22 short words 17 fit
  // in 84 bytes, since an 18th would make 89, which leaves 5 for the last line.
  const std::string x(43, 'x'), y(44, 'y'), huge(100, 'h');
  const std::string caveats =
      "[\"" + x + " " + y + " " + words("abcd", 22) + "\", \"a " + huge + " b\", \"  spaced\\tout\\n note  \"]";
  ti.on("GET", statsPath + "?days=30&top=20", Reply::json(R"({"identity": "ip", "caveats": )" + caveats + "}"));
  const RunResult r = run({"stats", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Adding 1 keeps the blank line before the first note in the comparison. If no note is found,
  // npos + 1 wraps to 0 and the whole output is compared, which fails readably.
  const std::string notes = r.out.substr(r.out.find("\n\nnote: ") + 1);
  EXPECT_EQ(notes, "\nnote: " + x + " " + y + "\n      " + words("abcd", 17) + "\n      " + words("abcd", 5) +
                       "\n"
                       "note: a\n      " +
                       huge +
                       "\n      b\n"
                       "note: spaced out note\n");
}

TEST_F(StatsCommand, CohortMatrixTakesItsWidthFromTheAnswer) {
  // The answer says 4 weeks although 12 were asked for, and the columns must follow the answer.
  // Rows are fitted to that width: the short one is filled with dashes, the six-value one loses
  // its last two, and the one without "retained" is all dashes.
  ti.on("GET", statsPath + "/cohorts?weeks=12", Reply::json(R"({
    "slug": "demo", "identity": "consented-device", "weeks": 4, "devices": 120, "coverage": 0.5,
    "cohorts": [
      {"cohort": "2026-W18", "starting": "2026-04-27", "size": 40, "retained": [40, 12]},
      {"cohort": "2026-W19", "starting": "2026-05-04", "size": 35, "retained": [35, 10, 8, 5, 3, 1]},
      {"cohort": "2026-W20", "starting": "2026-05-11", "size": 0}
    ],
    "caveats": ["Only devices that granted consent are counted."]
  })"));
  const RunResult r = run({"stats", "demo", "--cohorts"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "IDENTITY          consented-device\n"
            "DEVICES           120\n"
            "CONSENT COVERAGE  50.0%\n"
            "\n"
            "COHORT    STARTING    SIZE  W0  W1  W2  W3\n"
            "2026-W18  2026-04-27  40    40  12  -   -\n"
            "2026-W19  2026-05-04  35    35  10  8   5\n"
            "2026-W20  2026-05-11  0     -   -   -   -\n"
            "\n"
            "note: Only devices that granted consent are counted.\n");
}

TEST_F(StatsCommand, CohortsWithoutWeeksOrRows) {
  struct Case {
    std::string answer;
    std::string printed;
  };
  // A negative week count gives a table without W columns, even though the row carries a retained
  // value. With no cohorts, "(none)" stands in for the table and its heading, and the caveats
  // still follow.
  const std::vector<Case> cases = {
      {R"({"identity": "ip", "weeks": -1, "cohorts": [{"cohort": "c", "starting": "s", "size": 1, "retained": [1]}]})",
       "IDENTITY          ip\nDEVICES           0\nCONSENT COVERAGE  0.0%\n\n"
       "COHORT  STARTING  SIZE\nc       s         1\n"},
      {R"({"identity": "ip", "weeks": 12, "devices": 3, "coverage": 0.0075, "cohorts": [], "caveats": ["few"]})",
       "IDENTITY          ip\nDEVICES           3\nCONSENT COVERAGE  0.8%\n\n(none)\n\nnote: few\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Both rows use the same target, so the second run depends on the newer answer replacing the
    // first.
    ti.on("GET", statsPath + "/cohorts?weeks=12", Reply::json(c.answer));
    const RunResult r = run({"stats", "demo", "--cohorts"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.printed);
  }
}

TEST_F(StatsCommand, JsonPrintsTheRawAnswerOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // --json works before the command name as well as after it.
  const std::vector<Case> cases = {
      {{"stats", "demo", "--json"}, statsPath + "?days=30&top=20"},
      {{"--json", "stats", "demo", "--cohorts"}, statsPath + "/cohorts?weeks=12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ti.on("GET", c.target, Reply::json(R"({"weeks":2,"coverage":0.50,"caveats":["x"]})"));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    // The answer is indented again but its values keep their spelling: 0.50 must not turn into
    // 0.5, as it would after a round trip through a double.
    EXPECT_EQ(r.out, "{\n  \"weeks\": 2,\n  \"coverage\": 0.50,\n  \"caveats\": [\n    \"x\"\n  ]\n}\n");
  }
}

TEST_F(StatsCommand, AnAnswerOfAnotherShapeFailsEvenWithJson) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::string body;
  };
  // One body has a fractional count, the other an object where a list belongs.
  const std::vector<Case> cases = {
      {{"stats", "demo", "--json"}, statsPath + "?days=30&top=20", R"({"totals": {"views": 1.5}})"},
      {{"stats", "demo", "--json", "--cohorts"}, statsPath + "/cohorts?weeks=12", R"({"cohorts": {}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ti.on("GET", c.target, Reply::json(c.body));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 2);
    // The shape is checked before anything is printed, so a script reading stdout gets no partial
    // or unexpected JSON.
    EXPECT_EQ(r.out, "");
    // The leading :: is needed because inside quarnel a plain testing means quarnel::testing, not
    // the GoogleTest namespace.
    EXPECT_THAT(r.err, ::testing::StartsWith("quarnel: GET " + ti.url() + c.target +
                                             " answered something that is not the documented shape"));
  }
}

}  // namespace
}  // namespace quarnel
