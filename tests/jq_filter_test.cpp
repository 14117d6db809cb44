// --jq through run() against the test instance: what each kind of result prints, an expression that
// does not compile, one that fails while it runs, and raw strings on a terminal and into a pipe.
// Its runs on --follow and on the doctor's reports are in follow_test, doctor_test and fleet_test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/command_fixture.h"

namespace quarnel::testing {
namespace {

using ::testing::StartsWith;

const std::string sitesTarget = "/_quarnel/api/v1/sites";

/// Two sites: alpha, enabled, whose display name holds terminal controls, line breaks and a tab;
/// beta, disabled, with a note that holds a C1 control.
const std::string sites = R"json([
  {"slug": "alpha", "displayName": "A\u001b[31m\tred\u0007\u009b\r\nnext", "enabled": true,
   "hosts": ["a.test"], "upstream": {"host": "web", "port": 3000}},
  {"slug": "beta", "enabled": false, "hosts": [], "note": "x\u0085y", "ratio": 0.25}
])json";

using JqFilterCommand = CommandTest;

TEST_F(JqFilterCommand, PrintsEachResultOnALineStringsRawEverythingElseCompact) {
  ti.on("GET", sitesTarget, Reply::json(sites));
  struct Case {
    std::string expression;
    std::string out;
  };
  const Case cases[] = {
      {".[] | select(.enabled | not) | .slug", "beta\n"},
      {".[].slug | \"\\(.)!\"", "alpha!\nbeta!\n"},
      {".[1].ratio, .[0].upstream.port, length", "0.25\n3000\n2\n"},
      {".[0].upstream", "{\"host\":\"web\",\"port\":3000}\n"},
      {".[1] | {slug, hosts, enabled, missing}",
       "{\"slug\":\"beta\",\"hosts\":[],\"enabled\":false,\"missing\":null}\n"},
      {"map(.slug)", "[\"alpha\",\"beta\"]\n"},
      {"\"a \\\"quoted\\\" word\"", "a \"quoted\" word\n"},
      // Strings inside other results keep --json's escaping of what a terminal must not be given raw.
      {"[.[1].note]", "[\"x\\u0085y\"]\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const RunResult r = run({"site", "list", "--jq", c.expression});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(JqFilterCommand, AnEmptyExpressionIsPlainJson) {
  ti.on("GET", sitesTarget, Reply::json(sites));
  const RunResult json = run({"site", "list", "--json"});
  const RunResult empty = run({"site", "list", "--jq="});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, json.out);
}

TEST_F(JqFilterCommand, AnExpressionThatDoesNotCompileIsAUsageErrorThatSendsNothing) {
  expectUsageErrors({
      {{"site", "list", "--jq", ".["},
       "--jq: the expression does not compile\n"
       "  jq: error: syntax error, unexpected $end (Unix shell quoting issues?) at <top-level>, line 1:\n"
       "  .[\n"
       "  jq: 1 compile error"},
      {{"--jq", "nosuchfunction(1)", "site", "list"}, std::nullopt},
      {{"doctor", "--all", "--jq", "$undefined"}, std::nullopt},
      {{"requests", "demo", "--follow", "--jq", "select(.status >= )"}, std::nullopt},
      {{"site", "list", "--jq", "import \"nosuchmodule\" as m; ."},
       "--jq: the expression does not compile\n"
       "  jq: error: module not found: nosuchmodule\n"
       "  jq: 1 compile error"},
  });
  const RunResult r = run({"site", "list", "--jq", "nosuchfunction(1)"});
  EXPECT_THAT(r.err, StartsWith("quarnel: --jq: the expression does not compile\n"
                                "  jq: error: nosuchfunction/1 is not defined at <top-level>, line 1:\n"));
}

// What was printed before the error stays printed; the message is cleaned as every error line is.
TEST_F(JqFilterCommand, AnErrorWhileItRunsEndsTheRunWithItsMessage) {
  ti.on("GET", sitesTarget, Reply::json(sites));
  struct Case {
    std::string expression;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {".[] | .slug, (.slug | .x)", "alpha\n", "quarnel: --jq: Cannot index string with string \"x\"\n"},
      {".[0].slug, error(\"clear\\u001b[2J screen\")", "alpha\n", "quarnel: --jq: clear\uFFFD[2J screen\n"},
      {"error({reason: \"odd\"})", "", "quarnel: --jq: {\"reason\":\"odd\"} (not a string)\n"},
      {".[1].slug, (\"halted\" | halt_error)", "beta\n", "quarnel: --jq: halted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const RunResult r = run({"site", "list", "--jq", c.expression});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(JqFilterCommand, HaltEndsTheResultsWithoutAnError) {
  ti.on("GET", sitesTarget, Reply::json(sites));
  const RunResult r = run({"site", "list", "--jq", ".[0].slug, halt, .[1].slug"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "alpha\n");
}

// The process environment holds the admin token when it comes from QUARNEL_ADMIN_TOKEN: the expression
// sees none of it, and `stderr` writes nowhere past the cleaning; the expression's own definitions,
// variables and line numbers are untouched.
TEST_F(JqFilterCommand, TheExpressionSeesNoEnvironment) {
  ti.on("GET", sitesTarget, Reply::json(sites));
  const std::string token = "jq-env-secret-7Q2";
  ASSERT_EQ(setenv("QUARNEL_ADMIN_TOKEN", token.c_str(), 1), 0);
  const RunResult r =
      run({"site", "list", "--jq",
           "env, $ENV, $ENV.QUARNEL_ADMIN_TOKEN, (.[0].slug | stderr), (def f: .[1].slug; f), (1 as $x | $x) # end"});
  const RunResult error = run({"site", "list", "--jq", "env | .["});
  unsetenv("QUARNEL_ADMIN_TOKEN");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n{}\nnull\nalpha\nbeta\n1\n");
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.err,
            "quarnel: --jq: the expression does not compile\n"
            "  jq: error: syntax error, unexpected $end (Unix shell quoting issues?) at <top-level>, line 1:\n"
            "  env | .[\n"
            "  jq: 1 compile error\n");
  EXPECT_EQ((r.out + r.err + error.out + error.err).find(token), std::string::npos);
}

// A raw string reaches a terminal cleaned as every text from outside, line feeds and tabs kept; a
// pipe gets it byte for byte, as `jq -r` writes it.
TEST_F(JqFilterCommand, RawStringsAreCleanedOnATerminalAndUnchangedIntoAPipe) {
  ti.on("GET", sitesTarget, Reply::json(sites));
  const std::vector<std::string> args = {"site", "list", "--jq", ".[0].displayName, [.[0].displayName]"};
  const std::string escaped = "[\"A\\u001b[31m\\tred\\u0007\\u009b\\r\\nnext\"]\n";

  const RunResult piped = run(args);
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, "A\x1b[31m\tred\a\xc2\x9b\r\nnext\n" + escaped);

  cli.stdoutIsTerminal = true;
  const RunResult shown = run(args);
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "A\uFFFD[31m\tred\uFFFD\uFFFD\nnext\n" + escaped);
}

}  // namespace
}  // namespace quarnel::testing
