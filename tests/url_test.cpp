// The URL helpers: origins, schemes, resolution, joining, and what a shown URL keeps of its secrets.
#include "url.h"

#include <gtest/gtest.h>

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
      {"https://gw.test", "https"}, {"FILE:///etc/passwd", "file"}, {"javascript:alert(1)", "javascript"},
      {"svn+ssh://h/", "svn+ssh"},  {"/relative:path", ""},         {"1http://x", ""},
      {"", ""},                     {"://x", ""},                   {"ht tp://x", ""},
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
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(redactURL(url), expected) << url;
}

TEST(URL, ScrubbingALibrarysReason) {
  const std::string proxy = "http://u:p@s3cret@127.0.0.1:3128";
  EXPECT_EQ(scrubURL("Unsupported proxy syntax in '" + proxy + "'", proxy),
            "Unsupported proxy syntax in 'http://u:[redacted]@127.0.0.1:3128'");
  EXPECT_EQ(scrubURL("Could not resolve proxy: p@s3cret@127", proxy), "Could not resolve proxy: [redacted]@127");
  EXPECT_EQ(scrubURL("nothing to hide", ""), "nothing to hide");
  EXPECT_EQ(scrubURL("a proxy without password", "http://proxy:3128"), "a proxy without password");
}

}  // namespace
}  // namespace quarnel
