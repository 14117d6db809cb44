// The built program against the built sandbox through a real forward proxy (tinyproxy), with and
// without basic authentication, and past it by no_proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace quarnel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program with its proxy settings passed in the environment, then judges it by exit
// code, by what it printed and by what tinyproxy logged. Each test calls startProxy first, since
// that picks the port that proxyURL and the expected messages are built from. quarnel then adds
// the sandbox's address and token to the test's variables and turns on header tracing, so a
// credential the program failed to mask would show in the captured output. The proxy's log is the
// independent witness of whether a request passed through it or around it.
constexpr const char* proxyUser = "alice";
// The spelling test writes this password out with other characters in place of its hyphen and
// searches for the two halves separately, so a new value means changing those literals and the
// base64 constant too.
constexpr const char* proxyPassword = "pr0xy-s3cret";
/// "alice:pr0xy-s3cret" as a Proxy-Authorization header carries it.
constexpr const char* proxyCredentialBase64 = "YWdmT8Y1xVZyuBnlayUgmyL1";

/// tinyproxy on a free port in front of nothing in particular, its log kept in the scratch directory.
class ForwardProxy : public ::testing::Test {
 protected:
  /// Starts the proxy; with `authenticated` it asks for the user and password above.
  void startProxy(bool authenticated) {
    const std::string tinyproxy = requireProgram("tinyproxy", "tinyproxy");
    port = freePort();
    // The tests look for request lines in the log, so the log level has to stay one at which
    // tinyproxy writes them.
    std::string configuration = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 10\nLogLevel Connect\n";
    if (authenticated) configuration += std::string("BasicAuth ") + proxyUser + " " + proxyPassword + "\n";
    const std::string configurationPath = scratch.dir() + "/tinyproxy.conf";
    writeFile(configurationPath, configuration);
    // With -d tinyproxy stays in the foreground, so the Process held here is the proxy itself and
    // not a parent that has already exited. The configuration names no log file, so the log is
    // what the process prints, captured at logPath().
    proxy = std::make_unique<Process>(std::vector<std::string>{tinyproxy, "-d", "-c", configurationPath}, logPath());
    // Waiting here keeps a test's first request from arriving before the proxy listens, which
    // would look like a proxy failure.
    ASSERT_TRUE(waitForListener(port)) << "tinyproxy did not start:\n" << readFile(logPath());
  }

  std::string logPath() const { return scratch.dir() + "/tinyproxy.log"; }

  std::string proxyURL(const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port);
  }

  /// Runs the program against the sandbox with `env` added, tracing its requests with their headers;
  /// no_proxy is empty unless `env` sets it, whatever the test process was given.
  RunResult quarnel(const std::vector<std::string>& args, std::map<std::string, std::string> env) const {
    env.insert({{"no_proxy", ""},
                {"NO_PROXY", ""},
                {"QUARNEL_CONFIG", scratch.configPath()},
                {"QUARNEL_URL", sandbox.url()},
                {"QUARNEL_ADMIN_TOKEN", sandboxToken},
                {"QUARNEL_DEBUG", "api,headers"}});
    return runBinary(args, env);
  }

  // Members are destroyed in reverse order, so the proxy goes first, while the scratch directory
  // holding its configuration and log still exists.
  Cli scratch;
  Sandbox sandbox;
  int port = 0;
  std::unique_ptr<Process> proxy;
};

TEST_F(ForwardProxy, RequestsGoThroughTheProxy) {
  startProxy(false);
  const RunResult r = quarnel({"site", "list"}, {{"http_proxy", proxyURL()}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\ndemo "));
  // A client sends the absolute URL in its request line only when talking to a proxy; sent
  // directly, the line would hold just the path.
  EXPECT_THAT(readFile(logPath()), HasSubstr("GET " + sandbox.url() + "/_quarnel/api/v1/sites HTTP/1.1"));
}

TEST_F(ForwardProxy, NoProxyBypassesIt) {
  startProxy(false);
  // blanks, tabs among them, separate the entries as commas do
  for (const std::string list : {"127.0.0.1", "example.test\t127.0.0.1", "example.test,\t127.0.0.1"}) {
    SCOPED_TRACE(list);
    const RunResult r = quarnel({"site", "list"}, {{"http_proxy", proxyURL()}, {"no_proxy", list}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\ndemo "));
  }
  // Read once after all three runs, which share one proxy and one log, so a single request through
  // it under any of the lists fails the test.
  EXPECT_THAT(readFile(logPath()), Not(HasSubstr("GET ")));
}

TEST_F(ForwardProxy, TheProxysCredentialsOpenItAndAreNeverPrinted) {
  startProxy(true);
  const std::string credentials = std::string(proxyUser) + ":" + proxyPassword + "@";
  const RunResult passed = quarnel({"site", "list"}, {{"http_proxy", proxyURL(credentials)}});
  EXPECT_EQ(passed.code, 0) << passed.err;
  EXPECT_THAT(readFile(logPath()), HasSubstr("GET " + sandbox.url() + "/_quarnel/api/v1/sites HTTP/1.1"));

  // The wrong password ends in the right one, so the search below for the real password also
  // catches the rejected one being printed.
  const RunResult refused =
      quarnel({"site", "list"}, {{"http_proxy", proxyURL(std::string(proxyUser) + ":wrong-" + proxyPassword + "@")}});
  EXPECT_EQ(refused.code, 2);
  for (const RunResult& r : {passed, refused}) {
    for (const std::string& printed : {r.out, r.err}) {
      EXPECT_THAT(printed, Not(HasSubstr(proxyPassword)));
      EXPECT_THAT(printed, Not(HasSubstr(proxyCredentialBase64)));
      EXPECT_THAT(printed, Not(HasSubstr(sandboxToken)));
    }
  }
}

TEST_F(ForwardProxy, NoSpellingOfTheProxysPasswordIsPrinted) {
  startProxy(true);
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  const std::string user = std::string(proxyUser) + ":";
  const struct {
    std::string proxy;
    int code;
  } cases[] = {
      {user + "pr0xy%2Ds3cret" + at, 0},  // escaped, as libcurl reads it: the proxy opens
      {user + proxyPassword + at, 0},     // without scheme: an http proxy
      {"http:/" + user + proxyPassword + at, 2},
      {" http://" + user + proxyPassword + at, 2},
      {"http://" + user + "pr0xy#s3cret" + at, 2},
      {"http://" + user + "pr0xy/s3cret" + at, 2},
      {"http://" + user + "pr0xy?s3cret" + at, 2},
      {"http://" + user + "pr0xy@s3cret" + at, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const RunResult r = quarnel({"site", "list"}, {{"http_proxy", c.proxy}});
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& printed : {r.out, r.err}) {
      // The halves are searched for one by one because the whole password would not match an
      // escaped or cut-off spelling, such as the one with %2D in its middle.
      for (const std::string piece : {"pr0xy", "s3cret", proxyCredentialBase64, sandboxToken}) {
        EXPECT_THAT(printed, Not(HasSubstr(piece)));
      }
    }
  }
}

// Depends on a failure at the proxy naming the proxy.
TEST_F(ForwardProxy, AFailureAtTheProxyNamesIt) {
  startProxy(true);
  const RunResult refused = quarnel({"site", "list"}, {{"http_proxy", proxyURL()}});
  EXPECT_EQ(refused.code, 2);
  EXPECT_THAT(refused.err, HasSubstr("proxy"));
  EXPECT_THAT(refused.err, HasSubstr("127.0.0.1:" + std::to_string(port)));

  // Nothing is started on this port, so the connection itself fails, whereas above the proxy
  // answered and refused. The URL carries the password this time to check that this message leaves
  // it out as well.
  const int nothing = freePort();
  const RunResult unreachable =
      quarnel({"site", "list"}, {{"http_proxy", "http://" + std::string(proxyUser) + ":" + proxyPassword +
                                                    "@127.0.0.1:" + std::to_string(nothing)}});
  EXPECT_EQ(unreachable.code, 2);
  EXPECT_THAT(unreachable.err, HasSubstr("proxy"));
  EXPECT_THAT(unreachable.err, HasSubstr("127.0.0.1:" + std::to_string(nothing)));
  EXPECT_THAT(unreachable.err, Not(HasSubstr(proxyPassword)));
}

TEST_F(ForwardProxy, DoctorRowsNameTheProxyTheyFailedAt) {
  startProxy(true);
  // Both runs below must report this same beginning; only the reason after it differs.
  const std::string health = sandbox.url() + "/healthz unreachable: the proxy failed: ";
  const RunResult refused = quarnel({"doctor", "demo", "--no-probe"}, {{"http_proxy", proxyURL()}});
  EXPECT_EQ(refused.code, 3);
  // proxyURL() holds no credentials here, so the row can be expected to show the proxy's URL in
  // full, along with the variable it came from.
  EXPECT_THAT(refused.out, HasSubstr(health + "it answered 407 proxy authentication required — proxy " + proxyURL() +
                                     " from env http_proxy\n"));
  EXPECT_THAT(refused.out, HasSubstr("admin credential    GET " + sandbox.url() +
                                     "/_quarnel/api/v1/sites: the proxy failed: it answered 407 proxy "
                                     "authentication required — proxy " +
                                     proxyURL() + " from env http_proxy\n"));

  const int nothing = freePort();
  const std::string dead = "http://127.0.0.1:" + std::to_string(nothing);
  const RunResult unreachable = quarnel({"doctor", "demo", "--no-probe"}, {{"http_proxy", dead}});
  EXPECT_EQ(unreachable.code, 3);
  // The text between this beginning and the ending checked next is the connection error, which is
  // left open.
  EXPECT_THAT(unreachable.out, HasSubstr(health));
  EXPECT_THAT(unreachable.out, HasSubstr(" — proxy " + dead + " from env http_proxy\n"));
}

}  // namespace
}  // namespace quarnel::testing
