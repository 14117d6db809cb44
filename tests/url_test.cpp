// The URL helpers: origins, schemes, resolution, joining, and what a shown URL keeps of its secrets.
#include "url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "errors.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/test_instance.h"
#include "text.h"

namespace quarnel {
namespace {

using testing::Cli;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::RunResult;
using testing::TestInstance;

TEST(Url, OriginsCarryTheSchemesOwnPort) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
  } cases[] = {
      {"https://GW.Example.test/x", "https", "gw.example.test", "443"},
      {"http://gw.example.test", "http", "gw.example.test", "80"},
      {"HTTP://ops:pw@gw.example.test:8080/a?b#c", "http", "gw.example.test", "8080"},
      {"https://[::1]:8443/", "https", "[::1]", "8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Origin origin = urlOrigin(c.url);
    EXPECT_EQ(origin.scheme, c.scheme);
    EXPECT_EQ(origin.host, c.host);
    EXPECT_EQ(origin.port, c.port);
  }
  EXPECT_THROW(urlOrigin("not a url"), URLError);
}

TEST(Url, SchemesOfAnyKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://gw.test", "https"},
      {"FILE:///etc/passwd", "file"},
      {"javascript:alert(1)", "javascript"},
      {"svn+ssh://h/", "svn+ssh"},
      {"/relative:path", ""},
      {"1http://x", ""},
      {"", ""},
      {"://x", ""},
      {"ht tp://x", ""},
  };
  for (const auto& [url, scheme] : cases) EXPECT_EQ(urlScheme(url), scheme) << url;
}

TEST(Url, ResolveAndJoin) {
  EXPECT_EQ(resolveURL("https://gw.test/a/b?q=1", "../c"), "https://gw.test/c");
  EXPECT_EQ(resolveURL("https://gw.test/a/b", "//other.test/x"), "https://other.test/x");
  EXPECT_EQ(joinURLPath("https://gw.test/base/", "/healthz"), "https://gw.test/base/healthz");
  EXPECT_EQ(joinURLPath("https://gw.test//a/./b/..", "x/"), "https://gw.test/a/x/");
  EXPECT_EQ(urlPath("https://gw.test/a%20b?c"), "/a b");
}

TEST(Url, RedactionOfHostileSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://p.test/s?%73ig=x", "https://p.test/s?%73ig=[redacted]"},
      {"https://p.test/s?a=1;sig=x;b=2", "https://p.test/s?a=1;sig=[redacted];b=2"},
      {"https://p.test/s#sig=x", "https://p.test/s#sig=[redacted]"},
      {"https://p.test/s?a=1#b=2&Token=x", "https://p.test/s?a=1#b=2&Token=[redacted]"},
      {"https://p.test/s?%2573ig=x", "https://p.test/s?%2573ig=x"},  // decoded once: "%73ig" is no name we know
      {"https://p.test/s?sig=a=b&x", "https://p.test/s?sig=[redacted]&x"},
      {"https://p.test/s?%", "https://p.test/s?%"},
      {"https://u:p@ss@gw.test/x", "https://u:[redacted]@gw.test/x"},
      {"https://u:@gw.test/", "https://u:@gw.test/"},
      {"https://:pw@gw.test/", "https://:[redacted]@gw.test/"},
      {"https://u:pw@gw.test?sig=1", "https://u:[redacted]@gw.test?sig=[redacted]"},
      {"no url at all", "no url at all"},
      {"https://p.test/s?toke%6E=x", "https://p.test/s?toke%6E=[redacted]"},
      {"https://p.test/s?%73%69%67=x", "https://p.test/s?%73%69%67=[redacted]"},
      // a fragment that routes to a query of its own
      {"/x#/share?sig=S6X", "/x#/share?sig=[redacted]"},
      {"https://p.test/#/share?t=1&Signature=S6X", "https://p.test/#/share?t=1&Signature=[redacted]"},
      {"https://p.test/#sig=a?token=b", "https://p.test/#sig=[redacted]"},
      {"https://p.test/s?sig=a?b#c/d&e=1", "https://p.test/s?sig=[redacted]&e=1"},
      {"https://p.test/a;token=x/y", "https://p.test/a;token=[redacted]"},
      {"https://p.test/s?x=sig=S", "https://p.test/s?x=sig=[redacted]"},
      // passwords of URLs written without a scheme, or with one that libcurl reads leniently
      {"pu:PW@127.0.0.1:9", "pu:[redacted]@127.0.0.1:9"},
      {"//u:pw@h", "//u:[redacted]@h"},
      {"http:/u:pw@h", "http:/u:[redacted]@h"},
      {"HTTP:///u:pw@h/x", "HTTP:///u:[redacted]@h/x"},
      {"u:pw@h/x?sig=1", "u:[redacted]@h/x?sig=[redacted]"},
      {"localhost:8787/x", "localhost:8787/x"},
      {"/sites/a:b@c", "/sites/a:b@c"},
      {"/go?to=http://u:pw@h", "/go?to=http://u:[redacted]@h"},
      {"http:u:pw@h", "http:[redacted]@h"},
      // passwords holding the marks that end an authority, and spellings around the scheme
      {"http://ops:pa#ss@h/x", "http://ops:[redacted]@h/x"},
      {"http://u:SE/CRET@h", "http://u:[redacted]@h"},
      {"http://u:SE?CRET@h/?sig=1", "http://u:[redacted]@h/?sig=[redacted]"},
      {"http://u:a&sig=b@h", "http://u:[redacted]"},  // the value may run on past the "@"
      {" http://u:pw@h", " http://u:[redacted]@h"},
      {"\thttp://u:pw@h", "\thttp://u:[redacted]@h"},
      {"http:\\\\u:pw@h", "http:\\\\u:[redacted]@h"},
      {"http://http:/pu:PW@127.0.0.1:9", "http://http:[redacted]@127.0.0.1:9"},
      {"user:/pw@h", "user:[redacted]@h"},
      {"http://ops@h/x", "http://ops@h/x"},
      {"https://gw.test/a@b", "https://gw.test/a@b"},
      {"https://gw.test:8443/a@b", "https://gw.test:[redacted]@b"},  // "8443/a" could be a password
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(redactURL(url), expected) << url;
}

TEST(Url, BaseURLsAreAbsoluteHttpOrHttpsWithAHostAndNothingAfterThePath) {
  for (const std::string good : {"http://127.0.0.1:8787", "https://gw.example.test/sub/path", "HTTPS://GW.test",
                                 "http://ops:pw@[::1]:8080/", "http://gw.test/a%20b"}) {
    EXPECT_NO_THROW(checkBaseURL(good, "flag --url")) << good;
  }
  const std::string notAbsolute = "is not an absolute http or https URL; write it as https://host[:port][/path]";
  const std::string queryOrFragment =
      "has a query or fragment (\"?\" or \"#\"), where the request paths would be lost; write it as "
      "https://host[:port][/path]";
  const std::string notURL = "is not a URL: ";
  const struct {
    std::string url;
    std::string shown;
    std::string problem;
  } cases[] = {
      {"127.0.0.1:8787", "127.0.0.1:8787", notAbsolute},
      {"localhost:8787", "localhost:8787", notAbsolute},
      {"http:/127.0.0.1:8787", "http:/127.0.0.1:8787", notAbsolute},
      {"http:127.0.0.1", "http:127.0.0.1", notAbsolute},
      {"http:///gw.test", "http:///gw.test", notAbsolute},
      {"//gw.test", "//gw.test", notAbsolute},
      {"ftp://gw.test", "ftp://gw.test", notAbsolute},
      {"file:///etc/passwd", "file:///etc/passwd", notAbsolute},
      {"u:pw@gw.test", "u:[redacted]@gw.test", notAbsolute},
      {"http://", "http://", notURL + "no host part in the URL"},
      {"http://:8080", "http://:8080", notURL + "no host part in the URL"},
      {"http://ops:PWsecret1@127.0.0.1:99999", "http://ops:[redacted]@127.0.0.1:99999",
       notURL + "port number was not a decimal number between 0 and 65535"},
      {"http://gw/#x", "http://gw/#x", queryOrFragment},
      {"http://gw/?", "http://gw/?", queryOrFragment},
      {"https://gw.test#", "https://gw.test#", queryOrFragment},
      {"https://u:pw@gw.test/?sig=S", "https://u:[redacted]@gw.test/?sig=[redacted]", queryOrFragment},
      {"http://gw.test/a\x7F", "http://gw.test/a\\x7f", "holds a control character"},
      {"http://gw.test/a\tb", "http://gw.test/a\\tb", "holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      checkBaseURL(c.url, "env QUARNEL_URL");
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "the base URL \"" + c.shown + "\" from env QUARNEL_URL " + c.problem);
    }
  }
}

TEST(Url, ScrubbingALibrarysReason) {
  const std::string proxy = "http://u:p@s3cret@127.0.0.1:3128";
  EXPECT_EQ(scrubURL("Unsupported proxy syntax in '" + proxy + "'", proxy),
            "Unsupported proxy syntax in 'http://u:[redacted]@127.0.0.1:3128'");
  EXPECT_EQ(scrubURL("Could not resolve proxy: p@s3cret@127", proxy), "Could not resolve proxy: [redacted]@127");
  EXPECT_EQ(scrubURL("p@s3cret refused in '" + proxy + "'", proxy),
            "[redacted] refused in 'http://u:[redacted]@127.0.0.1:3128'");
  const std::string schemeless = "pu:PW1@127.0.0.1:9";
  EXPECT_EQ(scrubURL("PW1: bad proxy '" + schemeless + "', PW1", schemeless),
            "[redacted]: bad proxy 'pu:[redacted]@127.0.0.1:9', [redacted]");
  // A password that also matches where the quotation begins must not cut the quoted URL apart.
  const std::string overlapping = "http://u:n 'h@127.0.0.1";
  EXPECT_EQ(scrubURL("in '" + overlapping + "'", overlapping), "in 'http://u:[redacted]@127.0.0.1'");
  EXPECT_EQ(scrubURL("nothing to hide", ""), "nothing to hide");
  EXPECT_EQ(scrubURL("a proxy without password", "http://proxy:3128"), "a proxy without password");
}

// ---- what the program prints, for every spelling of a password ----

constexpr const char* sitesTarget = "/_quarnel/api/v1/sites";
constexpr const char* demoTarget = "/_quarnel/api/v1/sites/demo";
constexpr const char* token = "T0KEN-never-shown";

/// The pieces of the passwords below: none of them may show, whatever the marks between them.
const std::vector<std::string> passwordPieces = {"Zk7", "Qx9", token};

void expectNoSecret(const RunResult& r) {
  for (const std::string& piece : passwordPieces) {
    EXPECT_THAT(r.out, Not(HasSubstr(piece)));
    EXPECT_THAT(r.err, Not(HasSubstr(piece)));
  }
}

/// Base URLs of `port` with a password in each spelling an operator may write or an attacker choose:
/// some are refused, some reach the instance, none may show the password.
std::vector<std::string> baseURLsWithPasswords(int port) {
  const std::string to = "@127.0.0.1:" + std::to_string(port);
  return {"http://ops:Zk7#Qx9" + to, "http://ops:Zk7/Qx9" + to,  "http://ops:Zk7?Qx9" + to,
          "http://ops:Zk7@Qx9" + to, "http://ops:Zk7:Qx9" + to,  " http://ops:Zk7Qx9" + to,
          "http:/ops:Zk7Qx9" + to,   "http:\\\\ops:Zk7Qx9" + to, "http://ops:Zk7 Qx9" + to,
          "ops:Zk7Qx9" + to,         "user:/Zk7Qx9" + to,        "HTTP://ops:Zk7Qx9" + to + "/#x"};
}

class UrlRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ti.on("GET", demoTarget, Reply::json(R"({"error":"nope"})", 500));
    ti.on("GET", "/healthz", Reply::json(R"({"status":"ok","version":"1.4.2"})"));
    ti.on("GET", sitesTarget, Reply::json("[]"));
    ti.allowUnrequested();  // only the spellings that parse reach the instance
  }

  TestInstance ti;
  Cli cli;
};

TEST_F(UrlRuns, NoPasswordOfABaseURLShowsWhateverItsSpellingAndSource) {
  for (const std::string& url : baseURLsWithPasswords(ti.port())) {
    SCOPED_TRACE(url);
    const nlohmann::json stored = {{"current", "prod"},
                                   {"contexts", {{{"name", "prod"}, {"url", url}, {"token", token}}}}};
    testing::writeFile(cli.configPath(), stored.dump());
    const std::vector<std::vector<std::string>> lines = {
        {"--url", url, "--token", token, "site", "get", "demo"},
        {"--url", url, "--token", token, "context", "add", "other"},
        {"site", "get", "demo"},
        {"doctor", "demo"},
        {"doctor", "demo", "--json"},
        {"context", "list"},
        {"context", "list", "--json"},
        {"context", "use", "prod"},
    };
    for (const auto& line : lines) {
      SCOPED_TRACE(::testing::PrintToString(line));
      expectNoSecret(cli.run(line));
    }
    Cli fromEnvironment;
    fromEnvironment.env = cli.env;
    fromEnvironment.env["QUARNEL_URL"] = url;
    fromEnvironment.env["QUARNEL_ADMIN_TOKEN"] = token;
    fromEnvironment.env["QUARNEL_DEBUG"] = "api,headers";
    expectNoSecret(fromEnvironment.run({"site", "get", "demo"}));
  }
}

TEST_F(UrlRuns, ABaseURLHoldingAControlCharacterIsRefusedInThoseWords) {
  for (const char control : {'\x7F', '\x01', '\t'}) {
    const std::string url = ti.url() + "/a" + control + "b";
    SCOPED_TRACE(quote(url));
    const RunResult r = cli.run({"--url", url, "--token", token, "site", "list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quarnel: the base URL " + quote(url) + " from flag --url holds a control character\n");
  }
  EXPECT_TRUE(ti.requests().empty());
}

TEST_F(UrlRuns, NoPasswordOfALocationShowsInErrorsOrTraces) {
  const std::string closed = "127.0.0.1:" + std::to_string(testing::freePort());
  const std::vector<std::string> locations = {
      "http://ops:Zk7#Qx9@" + closed + "/x", "http://ops:Zk7/Qx9@" + closed + "/x",
      "http://ops:Zk7?Qx9@" + closed + "/x", " http://ops:Zk7Qx9@" + closed + "/x",
      "ftp://ops:Zk7Qx9@" + closed + "/x",   "http:\\\\ops:Zk7Qx9@" + closed + "/x",
      "//ops:Zk7@Qx9@" + closed + "/x"};
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    ti.on("GET", sitesTarget, Reply::redirect(location));
    Cli with;
    with.env = cli.env;
    with.env["QUARNEL_DEBUG"] = "api,headers";
    const RunResult r = with.run({"--url", ti.url(), "--token", token, "site", "list"});
    EXPECT_THAT(r.err, HasSubstr("Location: "));
    expectNoSecret(r);
  }
}

TEST_F(UrlRuns, NoPasswordOfAProxyShowsInItsDescriptionOrTheLibrarysReason) {
  const std::string closed = "127.0.0.1:" + std::to_string(testing::freePort());
  const std::vector<std::string> proxies = {
      "http:/pu:Zk7Qx9@" + closed,      "http://pu:Zk7/Qx9@" + closed, "http://pu:Zk7#Qx9@" + closed,
      "http://pu:Zk7?Qx9@" + closed,    " http://pu:Zk7Qx9@" + closed, "pu:Zk7@Qx9@" + closed,
      "socks5h://pu:Zk7/Qx9@" + closed, "http://pu:Zk7 Qx9@" + closed, "http://pu:Zk7%Qx9@" + closed};
  for (const std::string& proxy : proxies) {
    SCOPED_TRACE(proxy);
    Cli with;
    with.env = cli.env;
    with.env["http_proxy"] = proxy;
    with.env["QUARNEL_DEBUG"] = "api,headers";
    const RunResult r = with.run({"--url", ti.url(), "--token", token, "site", "list"});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr("\n  proxy "));
    expectNoSecret(r);
  }
}

}  // namespace
}  // namespace quarnel
