#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "quarnel.h"
#include "support/build_paths.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::Reply;
using testing::TestInstance;

struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

TEST(QuarnelRun, UsageHelpAndMalformedLines) {
  const std::string usage = usageText();
  const std::vector<Case> cases = {
      {{}, 1, usage, ""},
      {{"--json"}, 1, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"help", "site"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"site", "list", "-h"}, 0, usage, ""},
      {{"--help", "--url"}, 1, "", "quarnel: --url needs a value\n"},
      {{"--json=yes"}, 1, "", "quarnel: --json: \"yes\" is not a boolean\n"},
      {{"pin"}, 1, "", "quarnel: pin list | create | revoke\n"},
      {{"pin", "delete"}, 1, "", "quarnel: pin list | create | revoke\n"},
      {{"context"}, 1, "", "quarnel: context add | list | use | rm\n"},
      {{"site", "--json"}, 1, "", "quarnel: site list | get | add | set | rm\n"},
      {{"link", "ls2"}, 1, "", "quarnel: link list | create | rm\n"},
      {{"ticket", "x"}, 1, "", "quarnel: ticket list | show | patch\n"},
      {{"Site", "list"}, 1, "", "quarnel: unknown command \"Site\" — `quarnel help` lists them\n"},
  };
  Cli cli;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = cli.run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(QuarnelRun, TheUsageTextMadeFromTheDeclarationsReadsAsWritten) {
  // Scripts compare the usage text: whatever the declarations say, it stays byte for byte this.
  const std::string written = R"(quarnel — the admin client for a quarnel-gateway instance

usage: quarnel <command> [arguments] [flags]

contexts
  context add <name> --url <base> --token <tok>   store an instance in ~/.config/quarnel/config.json (0600)
  context list                                   list stored instances; the active one is starred
  context use <name>                             make one active
  context rm <name>                              forget one

sites
  site list                                      every site on the instance
  site get <slug>                                one site's whole record
  site add <slug> --host <h> --upstream <a:port>  create it, or change an existing one (read-modify-write)
  site set <slug> <key=value>…                   change named fields, keeping everything else
  site rm <slug> --yes                           delete it — PINs, links, tickets AND the audit log

access
  pin list <slug>                                every PIN, with why it does or does not work
  pin create <slug> [--label …] [--expires …] [--max-uses N] [--code …]
  pin revoke <slug> <code>                       close the door, keep the audit record
  link list <slug>                               every share link (never their URLs)
  link create <slug> [--label …] [--expires …] [--single-use]
  link rm <slug> <id>                            revoke one

review
  ticket list <slug> [--status open]             change requests from the Vireo-12 widget
  ticket show <slug> <id>                        one ticket, with the page edits attached
  ticket patch <slug> <id> [--status …] [--title …] [--body …]

operations
  audit <slug> [--limit N]                       who was let in, when, how, from where
  requests <slug> [--limit N] [--from …] [--to …] [--find …]
                                                 the request log: who was here, if it is enabled
  stats <slug> [--days N] [--from …] [--to …] [--top N]
                                                 audience: views, sessions, visitors, top pages
  stats <slug> --cohorts [--weeks N]             weekly retention of consented devices
  doctor <slug> [--via-base] [--no-probe]        run the deployment checklist against one site
  version                                        this binary's version

global flags (accepted anywhere in the command line)
  --url <base>        instance base URL, e.g. https://gateway.example.com
  --token <tok>       admin bearer token
  --prefix <path>     reserved prefix, when the instance does not use /_quarnel
  --context <name>    use a stored context that is not the active one
  --json              machine-readable output on every read command
  --insecure          skip TLS verification (local rehearsal only)

precedence, per value: flag  >  environment  >  config file
  --url    > QUARNEL_URL          > the active context's url
  --token  > QUARNEL_ADMIN_TOKEN  > the active context's token
  --prefix > QUARNEL_PREFIX       > the active context's prefix > /_quarnel
QUARNEL_CONFIG overrides the config file's location.

exit codes: 0 ok · 1 usage or configuration · 2 API or transport error · 3 doctor found a problem
)";
  EXPECT_EQ(usageText(), written);
}

TEST(QuarnelRun, UsageTextShape) {
  const std::string usage = usageText();
  EXPECT_EQ(usage.rfind("quarnel — the admin client for a quarnel-gateway instance\n\n", 0), 0u);
  EXPECT_NE(usage.find("  --url <base>        instance base URL, e.g. https://"), std::string::npos);
  ASSERT_GE(usage.size(), 2u);
  EXPECT_EQ(usage.substr(usage.size() - 2),
            "m\n");  // "... 3 doctor found a problem" and exactly one newline
}

TEST(QuarnelRun, VersionIgnoresExtraWordsAndPrintsJSON) {
  Cli cli;
  const auto text = cli.run({"version", "extra", "words"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "quarnel 0.1.10 (linux/amd64)\n");

  const auto json = cli.run({"version", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out.rfind("{\n  \"platform\": \"linux/amd64\",\n  \"toolchain\": \"GNU ", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\",\n  \"version\": \"0.1.10\"\n}\n"), std::string::npos) << json.out;
}

TEST(QuarnelRun, GlobalFlagsMayStandBetweenCommandWords) {
  Cli cli;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"context", "--json", "list"}, {"--json", "context", "list"}, {"context", "list", "--json"}}) {
    const auto r = cli.run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("{\n  \"contexts\": [],", 0), 0u) << r.out;
  }
}

TEST(QuarnelRun, CommandsThatNeedAnInstanceFailWithoutOne) {
  Cli cli;
  const auto r = cli.run({"site", "get", "demo"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "quarnel: no quarnel instance selected — `quarnel context add <name> --url <base> --token <tok>`, "
            "or pass --url / QUARNEL_URL\n");
}

// A base URL or prefix holding line breaks and terminal controls still fails with one error line (and
// its indented source line), with nothing in it that drives a terminal.
TEST(QuarnelRun, GarbageInTheURLOrPrefixStaysOnTheErrorLine) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string start;
    std::string end;
    int lines;
  } cases[] = {
      // a URL holding control characters is refused before anything is sent
      {{"--url", "http://127.0.0.1:1/\n\x1b[31mred\xe2\x80\xae"},
       1,
       "quarnel: the base URL \"http://127.0.0.1:1/\\n",
       " from flag --url holds a control character\n",
       1},
      {{"--url", "http://127.0.0.1:1", "--prefix", "/_q\r\n\x1b]0;title\x07\t\xc2\x9b"},
       2,
       "quarnel: GET http://127.0.0.1:1",
       "\n  base URL came from flag --url\n",
       2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args.back());
    args.insert(args.end(), {"site", "list"});
    Cli cli;
    const testing::RunResult r = cli.run(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.start)) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.end)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
    for (const char* unsafe : {"\x1b", "\r", "\t", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
      EXPECT_EQ(r.err.find(unsafe), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

/// The built program run with `args` against a scratch configuration, started without the standard
/// descriptors `closed`.
testing::Process startWithout(const Cli& cli, const std::vector<int>& closed, const std::vector<std::string>& args) {
  // Traced, so that the run writes to its standard error between one request and the next.
  std::vector<std::string> argv = {"/usr/bin/env", "QUARNEL_CONFIG=" + cli.configPath(), "QUARNEL_DEBUG=api",
                                   testing::built::quarnelBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::Process(argv, cli.dir() + "/run.log", closed);
}

/// Waits until `instance` has received `count` requests; false when the program has not sent them
/// within a minute, however busy the machine.
bool waitForRequests(const TestInstance& instance, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (instance.requests().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// What the descriptor `fd` of process `pid` is open on, as /proc names it.
std::string openOn(pid_t pid, int fd) {
  char target[256] = "";
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n < 0 ? "(closed)" : std::string(target, static_cast<size_t>(n));
}

const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};

// A program started without a standard descriptor opens /dev/null on its number before anything else
// is opened, so that no socket or file takes it and receives what is meant for the stream.
TEST(QuarnelStandardStreams, AClosedOneIsOpenOnDevNullWhileTheRunGoesOn) {
  for (const std::vector<int>& closed : closedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    TestInstance ti;
    Cli cli;
    // Held until the program is ended, so that it stands waiting with its connection open.
    ti.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]").delayed(600000));
    testing::Process program = startWithout(cli, closed, {"--url", ti.url(), "--token", "tok", "site", "list"});
    ASSERT_TRUE(waitForRequests(ti, 1));
    for (const int fd : closed) EXPECT_EQ(openOn(program.pid(), fd), "/dev/null") << "descriptor " << fd;
    program.stop();
  }
}

// What the run writes between two requests on one connection (here the trace of each request) goes to
// the stream, never onto the connection: the instance sees the requests as sent.
TEST(QuarnelStandardStreams, OutputNeverReachesTheConnectionWhateverIsClosed) {
  const std::string demo = "/_quarnel/api/v1/sites/demo";
  const std::string site = R"({"slug":"demo","hosts":["a.test"],"enabled":true})";
  for (const std::vector<int>& closed : closedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    TestInstance ti;
    Cli cli;
    ti.on("GET", demo, Reply::json(site));
    ti.on("PUT", demo, Reply::json(site));
    testing::Process program =
        startWithout(cli, closed, {"--url", ti.url(), "--token", "tok", "site", "set", "demo", "enabled=false"});
    EXPECT_EQ(program.waitForExit(std::chrono::minutes(1)), 0);
    const std::vector<testing::Recorded> requests = ti.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET " + demo);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT " + demo);
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "GET " + demo);
    EXPECT_EQ(ti.connections(), 1u);
  }
}

}  // namespace
}  // namespace quarnel
