// The URL helpers: origins, schemes, resolution, joining, and what a shown URL keeps of its secrets.
#include "url.h"

#include <gtest/gtest.h>

#include "errors.h"

namespace quarnel {
namespace {

TEST(URL, OriginsCarryTheSchemesOwnPort) {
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

TEST(URL, SchemesOfAnyKind) {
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

TEST(URL, ResolveAndJoin) {
  EXPECT_EQ(resolveURL("https://gw.test/a/b?q=1", "../c"), "https://gw.test/c");
  EXPECT_EQ(resolveURL("https://gw.test/a/b", "//other.test/x"), "https://other.test/x");
  EXPECT_EQ(joinURLPath("https://gw.test/base/", "/healthz"), "https://gw.test/base/healthz");
  EXPECT_EQ(joinURLPath("https://gw.test//a/./b/..", "x/"), "https://gw.test/a/x/");
  EXPECT_EQ(urlPath("https://gw.test/a%20b?c"), "/a b");
}

TEST(URL, RedactionOfHostileSpellings) {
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
      {"https://p.test/#sig=a?token=b", "https://p.test/#sig=[redacted]?token=[redacted]"},
      // passwords of URLs written without a scheme, or with one that libcurl reads leniently
      {"pu:PW@127.0.0.1:9", "pu:[redacted]@127.0.0.1:9"},
      {"//u:pw@h", "//u:[redacted]@h"},
      {"http:/u:pw@h", "http:/u:[redacted]@h"},
      {"HTTP:///u:pw@h/x", "HTTP:///u:[redacted]@h/x"},
      {"u:pw@h/x?sig=1", "u:[redacted]@h/x?sig=[redacted]"},
      {"localhost:8787/x", "localhost:8787/x"},
      {"/sites/a:b@c", "/sites/a:b@c"},
      {"http:u:pw@h", "http:[redacted]@h"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(redactURL(url), expected) << url;
}

TEST(URL, BaseURLsAreAbsoluteHttpOrHttpsWithAHostAndNothingAfterThePath) {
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

TEST(URL, ScrubbingALibrarysReason) {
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

}  // namespace
}  // namespace quarnel
