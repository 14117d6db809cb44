// The no-proxy list: where the transport sends a request, against where libcurl itself sends it
// with the same environment, for the ways operators write the list.
#include "no_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http.h"
#include "libcurl.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::TestInstance;

enum class Route { direct, proxy };

std::ostream& operator<<(std::ostream& out, Route route) {
  return out << (route == Route::direct ? "direct" : "proxy");
}

/// The proxy variables of the process, set for one test and put back as they were after it.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : names) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const char* name : names) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  /// Sets `name` to `value`, clearing every other no-proxy variable.
  void noProxy(const std::string& name, const std::string& value) {
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv(name.c_str(), value.c_str(), 1);
  }

  static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

 private:
  std::map<std::string, std::string> saved_;
};

/// A locale in which libcurl can convert an internationalised host name itself, for one test.
class UTF8Locale {
 public:
  UTF8Locale() : previous_(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
  ~UTF8Locale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  UTF8Locale(const UTF8Locale&) = delete;
  UTF8Locale& operator=(const UTF8Locale&) = delete;

 private:
  std::string previous_;
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

/// Two local servers, one standing in for the proxy and one for every host asked for directly (a
/// route sends every host there), and where a request to a URL ends up. With a route, libcurl asks
/// the proxy for a tunnel, which the stand-in refuses: the connection it made tells the way taken.
class NoProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.noProxy("no_proxy", "");
    setenv("http_proxy", proxy.url().c_str(), 1);
    proxy.allowUnrequested();
    destination.allowUnrequested();
  }

  std::string everyHostToDestination() const { return "::127.0.0.1:" + std::to_string(destination.port()); }

  Route routeOf(long port) const {
    EXPECT_TRUE(port == proxy.port() || port == destination.port()) << "connected to port " << port;
    return port == proxy.port() ? Route::proxy : Route::direct;
  }

  /// Where libcurl sends a GET of `url`, choosing the proxy from the process environment itself.
  Route libcurlsRoute(const std::string& url) const {
    const LibCurl& curl = libcurl();
    CURL* easy = curl.easyInit();
    curl_slist* routes = curl.slistAppend(nullptr, everyHostToDestination().c_str());
    curl.easySetopt(easy, CURLOPT_URL, url.c_str());
    curl.easySetopt(easy, CURLOPT_CONNECT_TO, routes);
    curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl.easyPerform(easy);
    long port = 0;
    curl.easyGetinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    curl.easyCleanup(easy);
    curl.slistFreeAll(routes);
    return routeOf(port);
  }

  /// Where the program's transport sends a GET of `url`, with the process environment as its own.
  Route transportsRoute(const std::string& url) const {
    Platform platform;
    platform.getenv = [](const std::string& name) {
      const char* value = std::getenv(name.c_str());
      return std::string(value ? value : "");
    };
    platform.connectTo = {everyHostToDestination()};
    Transport transport(platform);
    HttpRequest request;
    request.url = url;
    const size_t before = proxy.connections();
    std::string namedProxy;
    try {
      namedProxy = transport.perform(request).proxy;
    } catch (const TransportError& e) {
      namedProxy = e.Proxy;
    }
    const Route went = proxy.connections() > before ? Route::proxy : Route::direct;
    EXPECT_EQ(namedProxy.empty(), went == Route::direct) << "the proxy named: " << namedProxy;
    return went;
  }

  /// Whether this libcurl honours address ranges for IPv6 hosts, as its documentation says it does
  /// (some releases compare IPv6 hosts as names, so that only the very same text matches).
  bool libcurlHonoursIPv6Ranges() {
    environment.noProxy("no_proxy", "::1/128");
    const bool honours = libcurlsRoute("http://[::1]/") == Route::direct;
    environment.noProxy("no_proxy", "");
    return honours;
  }

  ProxyEnvironment environment;
  TestInstance proxy;
  TestInstance destination;
};

TEST_F(NoProxy, GoesWhereLibcurlGoesWithTheSameEnvironment) {
  struct Case {
    std::string list;
    std::string url;
    Route expected;
    /// An IPv6 address or range that only a libcurl honouring IPv6 ranges reads as the rules say.
    bool ipv6Range = false;
    std::string variable = "no_proxy";
  };
  const Case cases[] = {
      // names: the name itself and every name below it, never one that merely ends the same way
      {"example.test", "http://example.test/", Route::direct},
      {"example.test", "http://www.example.test/", Route::direct},
      {"example.test", "http://notexample.test/", Route::proxy},
      {".example.test", "http://notexample.test/", Route::proxy},
      {".example.test", "http://example.test/", Route::direct},
      {"..example.test", "http://www.example.test/", Route::proxy},
      {"example.test", "http://example.test.other.test/", Route::proxy},
      {"www.example.test", "http://example.test/", Route::proxy},
      {"test", "http://a.b.test/", Route::direct},
      {"EXAMPLE.Test", "http://www.example.TEST/", Route::direct},
      {"example.test.", "http://example.test/", Route::direct},
      {"example.test", "http://example.test./", Route::direct},
      {"*.example.test", "http://www.example.test/", Route::proxy},
      {"localhost", "http://localhost:8080/", Route::direct},
      // ports: a host with a port is no entry libcurl matches, and the URL's port does not matter
      {"example.test:8080", "http://example.test:8080/", Route::proxy},
      {"example.test", "http://example.test:8080/", Route::direct},
      // "*" only as the whole list
      {"*", "http://example.test/", Route::direct},
      {"*", "http://127.0.0.1/", Route::direct},
      {"other.test,*", "http://example.test/", Route::proxy},
      {" *", "http://example.test/", Route::proxy},
      {"", "http://example.test/", Route::proxy},
      // separators: commas and blanks, in any number
      {"one.test example.test", "http://example.test/", Route::direct},
      {",, one.test ,\t example.test,", "http://example.test/", Route::direct},
      {"one.test\texample.test", "http://example.test/", Route::direct},
      {"one.test;example.test", "http://example.test/", Route::proxy},
      // IPv4 addresses and ranges
      {"127.0.0.0/8", "http://127.1.2.3/", Route::direct},
      {"127.0.0.0/8", "http://128.0.0.1/", Route::proxy},
      {"10.1.0.0/16", "http://10.1.200.3:8080/", Route::direct},
      {"10.1.0.0/16", "http://10.2.0.1/", Route::proxy},
      {"192.168.1.77/24", "http://192.168.1.3/", Route::direct},
      {"192.168.1.0/24", "http://192.168.2.1/", Route::proxy},
      {"127.0.0.1", "http://127.0.0.1/", Route::direct},
      {"127.0.0.1/32", "http://127.0.0.2/", Route::proxy},
      {"0.0.0.0/0", "http://10.0.0.1/", Route::proxy},
      {"10.0.0.0/33", "http://10.0.0.1/", Route::proxy},
      {"127.0.0.1", "http://127.1/", Route::direct},
      {"127.0.0.1.", "http://127.0.0.1/", Route::proxy},
      {"0.1", "http://127.0.0.1/", Route::proxy},
      {"127.0.0.0/8x", "http://127.9.9.9/", Route::direct},
      {"127.0.0.0/-8", "http://127.9.9.9/", Route::proxy},
      {"127.0.0.1", "http://localhost/", Route::proxy},
      {"localhost", "http://127.0.0.1/", Route::proxy},
      {"::1", "http://127.0.0.1/", Route::proxy},
      {"other.test, 127.0.0.0/8", "http://127.0.0.1/", Route::direct, false, "NO_PROXY"},
      // IPv6 addresses, written as the list writes them: without brackets
      {"::1", "http://[::1]/", Route::direct},
      {"::1", "http://[::1]:8080/", Route::direct},
      {"2001:db8::1", "http://[2001:DB8::1]/", Route::direct},
      {"[::1]", "http://[::1]/", Route::proxy},
      {"127.0.0.0/8", "http://[::1]/", Route::proxy},
      {"localhost", "http://[::1]/", Route::proxy},
      // IPv6 ranges
      {"::1/128", "http://[::1]/", Route::direct, true},
      {"0:0::1", "http://[::1]/", Route::direct, true},
      {"2001:db8::/32", "http://[2001:db8:5::1]/", Route::direct, true},
      {"2001:db8::/32", "http://[2001:db9::1]/", Route::proxy, true},
      {"fe80::/10", "http://[febf::1]/", Route::direct, true},
      {"fe80::/10", "http://[fec0::1]/", Route::proxy, true},
      {"2001:db8::/60", "http://[2001:db8:0:f::1]/", Route::direct, true},
      {"2001:db8::/60", "http://[2001:db8:0:10::1]/", Route::proxy, true},
      {"::1/129", "http://[::1]/", Route::proxy, true},
      // internationalised names: the host in its ASCII form, as libcurl converts it
      {"xn--bcher-kva.example", "http://bücher.example/", Route::direct},
      {"example", "http://bücher.example/", Route::direct},
      {"bücher.example", "http://bücher.example/", Route::proxy},
  };
  const UTF8Locale locale;
  const bool compareIPv6Ranges = libcurlHonoursIPv6Ranges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=\"" + c.list + "\" for " + c.url);
    environment.noProxy(c.variable, c.list);
    EXPECT_EQ(transportsRoute(c.url), c.expected);
    if (!c.ipv6Range || compareIPv6Ranges) {
      EXPECT_EQ(libcurlsRoute(c.url), c.expected) << "libcurl disagrees";
    }
  }
}

TEST(NoProxyList, ReadsEntriesAsLibcurlDoes) {
  struct Case {
    std::string host;
    std::string list;
    bool bypasses;
  };
  const Case cases[] = {
      {"example.test", "example.test", true},
      {"notexample.test", "example.test", false},
      {"notexample.test", ".example.test", false},
      {"a.example.test", ".example.test", true},
      {"example.test", "", false},
      {"", "*", false},
      {"[::1]", "::1/128", true},
      {"[fe80::1%25eth0]", "fe80::/64", true},
      {"10.0.0.1", "10.0.0.0/8", true},
      {"10.0.0.1", "10.0.0.0/", false},
      {"10.0.0.0", "10.0.0.0/", true},
      {"10.0.0.1", "10.0.0.0/" + std::string(130, '0') + "8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " by \"" + c.list + "\"");
    EXPECT_EQ(bypassesProxy(c.host, c.list), c.bypasses);
  }
}

}  // namespace
}  // namespace quarnel
