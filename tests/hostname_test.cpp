// Host names converted from Unicode: requested in their ASCII form when that form is a host name,
// refused wherever it is not (a base URL, a redirect), never pasted into a URL's text where "＠", "＃"
// or "／" would turn into the marks that move a request elsewhere.
#include "hostname.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli.h"
#include "support/test_instance.h"

namespace quarnel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* sitesTarget = "/_quarnel/api/v1/sites";
constexpr const char* token = "T0KEN-never-shown";

/// Authorities (hosts and ports) whose host's ASCII form holds "@", "#", "/", "?", ":" or "_": each
/// would carry the request (and the token) to 127.0.0.1:`port` or cut the URL short if it were written
/// back into the URL's text.
std::vector<std::string> smuggledAuthorities(int port) {
  const std::string p = std::to_string(port);
  return {"gw.example＠127.0.0.1:" + p, "gw.example＠127.0.0.1：" + p, "x＃y.localhost:" + p,
          "x／y.localhost:" + p,        "x？y.localhost:" + p,         "under＿score.localhost:" + p};
}

TEST(Hostname, TheASCIIFormIsLettersDigitsHyphensAndDotsOnly) {
  EXPECT_EQ(asciiHost("bücher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(asciiHost("¼.example"), "xn--14-c6t.example");  // only transitional processing takes it
  EXPECT_EQ(asciiHost("Ａ．example"), "a.example");
  EXPECT_EQ(asciiHost("[::1]"), "[::1]");  // ASCII as it is
  EXPECT_EQ(asciiHost("a_b.example:8443"), "a_b.example:8443");
  EXPECT_THROW(asciiHost("x.localhost@127.0.0.1"), URLError);  // a user before the host of a URL made of it
  for (const std::string& host : smuggledAuthorities(8443)) EXPECT_THROW(asciiHost(host), URLError) << host;
  // libidn2 reads up to a NUL: the name would be converted without what follows it
  EXPECT_THROW(asciiHost(std::string("bücher.example") + '\0' + ".evil"), URLError);
}

TEST(Hostname, HostsAreComparedWithoutCaseInTheirASCIIForm) {
  EXPECT_EQ(comparableHost("Shop.example.test"), comparableHost("shop.example.test"));
  EXPECT_EQ(comparableHost("BÜCHER.example"), comparableHost("xn--bcher-kva.example"));
  EXPECT_NE(comparableHost("bücher.example"), comparableHost("bucher.example"));
}

class HostnameLookups : public ::testing::Test {
 protected:
  TestInstance ti;
  TestInstance elsewhere;
  Cli cli;
};

TEST_F(HostnameLookups, ABaseURLWhoseHostIsNotAHostNameIsAUsageErrorNamingItsSource) {
  const std::string stored = "context \"prod\" in " + cli.configPath();
  for (const std::string& authority : smuggledAuthorities(ti.port())) {
    const std::string url = "http://" + authority;
    SCOPED_TRACE(url);
    writeFile(cli.configPath(),
              R"({"current":"prod","contexts":[{"name":"prod","url":")" + url + R"(","token":")" + token + R"("}]})");
    const struct {
      std::vector<std::string> args;
      std::string urlVariable;
      std::string source;
    } runs[] = {
        {{"--url", url, "--token", token, "site", "list"}, "", "flag --url"},
        {{"--token", token, "site", "list"}, url, "env QUARNEL_URL"},
        {{"site", "list"}, "", stored},
        {{"doctor", "demo"}, "", stored},
        {{"--url", url, "--token", token, "context", "add", "other"}, "", "flag --url"},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(run.source + " " + run.args.back());
      Cli with;
      with.env = cli.env;
      if (!run.urlVariable.empty()) with.env["QUARNEL_URL"] = run.urlVariable;
      const RunResult r = with.run(run.args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err,
                  StartsWith("quarnel: the base URL \"" + url + "\" from " + run.source + " has no host name: "));
      EXPECT_THAT(r.err, HasSubstr(" is not a host name: its ASCII form "));
      EXPECT_THAT(r.err, Not(HasSubstr(token)));
    }
  }
  EXPECT_TRUE(ti.requests().empty());
  EXPECT_EQ(ti.connections(), 0u);
}

TEST_F(HostnameLookups, ARedirectToAHostThatIsNotAHostNameIsRefused) {
  for (const std::string& authority : smuggledAuthorities(elsewhere.port())) {
    const std::string location = "http://" + authority + sitesTarget;
    SCOPED_TRACE(location);
    ti.on("GET", sitesTarget, Reply::redirect(location));
    const RunResult r = cli.run({"--url", ti.url(), "--token", token, "site", "list"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(" is not a host name: its ASCII form "));
    EXPECT_THAT(r.err, Not(HasSubstr(token)));
  }
  EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST_F(HostnameLookups, AnInternationalisedBaseURLIsRequestedInItsASCIIForm) {
  ti.on("GET", sitesTarget, Reply::json("[]"));
  const std::string port = std::to_string(ti.port());
  const struct {
    std::string host;
    std::string ascii;
  } cases[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"BÜCHER.Example", "xn--bcher-kva.example"},
      {"¼.example", "xn--14-c6t.example"},  // refused by non-transitional processing, taken by transitional
      {"ｇｗ．example", "gw.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    cli.connectTo = {c.ascii + ":" + port + ":127.0.0.1:" + port};
    const size_t before = ti.requests().size();
    const RunResult r = cli.run({"--url", "http://ops:pw@" + c.host + ":" + port, "--token", token, "site", "list"});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(ti.requests().size(), before + 1);
    const Recorded sent = ti.requests().back();
    EXPECT_EQ(sent.header("Host"), c.ascii + ":" + port);
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + token);
    EXPECT_EQ(sent.target, sitesTarget);
  }
}

}  // namespace
}  // namespace quarnel::testing
