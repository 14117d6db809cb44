// What a hostile or misconfigured server, redirect or proxy can make a command do: the attack is
// the fixture, run through whole command lines against the test instance.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/certs.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::freePort;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::RunResult;
using testing::TestInstance;

constexpr const char* sitesTarget = "/_quarnel/api/v1/sites";
constexpr const char* demoTarget = "/_quarnel/api/v1/sites/demo";
const std::string demoSite = R"({"slug":"demo","hosts":["a.test"],"enabled":true})";

/// A socket listening on a free port of 127.0.0.1; sets `port` to that port.
int listenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(fd, 8) != 0) {
    throw std::runtime_error(std::string("listening on 127.0.0.1: ") + std::strerror(errno));
  }
  port = ntohs(addr.sin_port);
  return fd;
}

/// A server on 127.0.0.1 that answers each connection with the same bytes and closes it: for
/// answers no well-behaved server sends (a body cut short, a proxy's refusal of CONNECT).
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)), fd_(listenOnLoopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0; close(client)) {
      std::string request;
      char buffer[4096];
      for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = read(client, buffer, sizeof buffer)) > 0;) {
        request.append(buffer, static_cast<size_t>(n));
      }
      if (write(client, answer_.data(), answer_.size()) < 0) continue;
    }
  }

  std::string answer_;
  int port_ = 0;  // set by listenOnLoopback, so declared before fd_
  int fd_ = -1;
  std::thread thread_;
};

/// A server on 127.0.0.1 whose connections the system accepts and that then never answers.
class SilentServer {
 public:
  SilentServer() : fd_(listenOnLoopback(port_)) {}
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;  // set by listenOnLoopback, so declared before fd_
  int fd_ = -1;
};

class Transport : public ::testing::Test {
 protected:
  TestInstance ti;
  TestInstance elsewhere;
  Cli cli;

  RunResult run(std::vector<std::string> args, const std::string& url = "") const {
    args.insert(args.begin(), {"--url", url.empty() ? ti.url() : url, "--token", "tok"});
    return cli.run(args);
  }
};

// ---- redirects of writes ----

struct WriteCase {
  std::vector<std::string> args;
  std::string method;
  std::string target;
};

/// One write of each method, as the commands send them.
const std::vector<WriteCase>& everyWrite() {
  static const std::vector<WriteCase> writes = {
      {{"site", "set", "demo", "enabled=false"}, "PUT", demoTarget},
      {{"site", "rm", "demo", "--yes"}, "DELETE", demoTarget},
      {{"ticket", "patch", "demo", "7", "--status", "done"}, "PATCH", std::string(demoTarget) + "/tickets/7"},
      {{"pin", "create", "demo"}, "POST", std::string(demoTarget) + "/pins"},
  };
  return writes;
}

TEST_F(Transport, AWriteAnsweredWithAMoveFailsAndIsNeverResent) {
  ti.on("GET", demoTarget, Reply::json(demoSite));
  for (const int status : {301, 302, 303}) {
    for (const WriteCase& w : everyWrite()) {
      SCOPED_TRACE(w.method + " " + std::to_string(status));
      const std::string moved = elsewhere.url("localhost") + w.target;
      ti.on(w.method, w.target, Reply::redirect(moved, status));
      const RunResult r = run(w.args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quarnel: " + w.method + " " + ti.url() + w.target + " was redirected (" +
                           std::to_string(status) + ") to " + moved + "; nothing was changed\n  use " +
                           elsewhere.url("localhost") + " as the base URL\n  base URL came from flag --url\n");
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Transport, AWriteMovedOffTheAPIGetsNoBaseURLAdvice) {
  ti.on("GET", demoTarget, Reply::json(demoSite));
  ti.on("PUT", demoTarget, Reply::redirect("/login", 302));
  const RunResult r = run({"site", "set", "demo", "enabled=false"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "quarnel: PUT " + ti.url() + demoTarget + " was redirected (302) to " + ti.url() +
                       "/login; nothing was changed\n  a change is never re-sent as a redirect asks; point the base "
                       "URL at the instance itself\n  base URL came from flag --url\n");
  for (const auto& request : ti.requests()) EXPECT_NE(request.target, "/login");
}

// Any other 3xx to a write is no result either: 300, 304 and the like carry the request nowhere, and a
// 307 or 308 without a Location cannot be followed.
TEST_F(Transport, AWriteAnsweredWithAnyOtherRedirectStatusFails) {
  ti.on("GET", demoTarget, Reply::json(demoSite));
  for (const int status : {300, 304, 305, 306, 307, 308, 399}) {
    for (const WriteCase& w : everyWrite()) {
      SCOPED_TRACE(w.method + " " + std::to_string(status));
      ti.on(w.method, w.target, Reply{.status = status, .body = "", .headers = {}, .contentType = ""});
      const RunResult r = run(w.args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quarnel: " + w.method + " " + ti.url() + w.target + " was answered " + std::to_string(status) +
                           " and not redirected; nothing was changed\n  a change is never re-sent as a redirect "
                           "asks; point the base URL at the instance itself\n  base URL came from flag --url\n");
    }
  }
  // A 300 that names a choice is not taken either.
  const std::string moved = elsewhere.url("localhost") + demoTarget;
  ti.on("PUT", demoTarget, Reply::redirect(moved, 300));
  const RunResult r = run({"site", "set", "demo", "enabled=false"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "quarnel: PUT " + ti.url() + demoTarget + " was redirected (300) to " + moved +
                       "; nothing was changed\n  use " + elsewhere.url("localhost") +
                       " as the base URL\n  base URL came from flag --url\n");
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A front that moves the whole API to https: the read of a read-modify-write follows it without the
// token, and the refusal it meets there, whether 401 or 403, names the move rather than a bad credential.
TEST_F(Transport, AReadRefusedWhereItsTokenIsNotSentNamesTheMove) {
  const std::string moved = elsewhere.url("localhost") + demoTarget;
  ti.on("GET", demoTarget, Reply::redirect(moved, 301));
  for (const int refusal : {401, 403}) {
    elsewhere.on("GET", demoTarget, Reply::json(R"({"error":"missing bearer token"})", refusal));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"site", "get", "demo"}, {"site", "set", "demo", "enabled=false"}}) {
      SCOPED_TRACE(args[1] + " " + std::to_string(refusal));
      const RunResult r = run(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quarnel: GET " + ti.url() + demoTarget + " was redirected (301) to " + moved +
                           ", where the admin token is not sent: it goes only to the base URL's own scheme, host and "
                           "port; nothing was changed\n  use " +
                           elsewhere.url("localhost") + " as the base URL\n  base URL came from flag --url\n");
    }
  }
  for (const auto& request : ti.requests()) EXPECT_EQ(request.method, "GET");
  for (const auto& request : elsewhere.requests()) EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

TEST_F(Transport, TemporaryAndPermanentRedirectsKeepTheWriteAndItsBody) {
  ti.on("GET", demoTarget, Reply::json(demoSite));
  ti.onSequence("PUT", demoTarget, {Reply::redirect("/v2/demo", 307)});
  ti.on("PUT", "/v2/demo", Reply::redirect(elsewhere.url("127.0.0.1") + "/v3/demo", 308));
  elsewhere.on("PUT", "/v3/demo", Reply::json(demoSite));
  const RunResult r = run({"site", "set", "demo", "enabled=false"});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto sent = ti.requests();
  ASSERT_GE(sent.size(), 3u);  // the read, the PUT, the PUT it was moved to, then the summary read
  EXPECT_EQ(sent[2].method, "PUT");
  EXPECT_EQ(sent[2].body, sent[1].body);
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer tok");
  ASSERT_GE(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].method, "PUT");
  EXPECT_EQ(elsewhere.requests()[0].body, sent[1].body);
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);  // another port
}

// ---- redirect schemes ----

TEST_F(Transport, RedirectsGoToHttpAndHttpsOnly) {
  cli.run({"context", "add", "other", "--url", "https://other.example.test", "--token", "OTHER-SECRET", "--use=false"});
  const std::vector<std::pair<std::string, std::string>> locations = {
      {"file://" + cli.configPath(), "a \"file\" URL"},
      {"FILE://localhost" + cli.configPath(), "a \"file\" URL"},
      {"dict://127.0.0.1:" + std::to_string(ti.port()) + "/info", "a \"dict\" URL"},
      {"gopher://127.0.0.1:" + std::to_string(ti.port()) + "/_GET%20/", "a \"gopher\" URL"},
      {"ftp://127.0.0.1:" + std::to_string(ti.port()) + "/x", "a \"ftp\" URL"},
      {"javascript:alert(1)", "a \"javascript\" URL"},
  };
  for (const auto& [location, named] : locations) {
    SCOPED_TRACE(location);
    ti.on("GET", demoTarget, Reply::redirect(location, 302));
    const RunResult r = run({"site", "get", "demo", "--json"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("refused the redirect to "));
    EXPECT_THAT(r.err, HasSubstr(named + " (only http and https are followed)\n  base URL came from flag --url\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("OTHER-SECRET")));
  }
  for (const auto& request : ti.requests()) EXPECT_EQ(request.target, demoTarget);
}

TEST_F(Transport, TheHealthProbeFollowsNoRedirectToAnotherScheme) {
  ti.on("GET", "/healthz", Reply::redirect("file:///etc/passwd", 307));
  ti.on("GET", std::string(sitesTarget), Reply::json("[]"));
  ti.on("GET", demoTarget, Reply::json(R"({"error":"no such site"})", 404));
  const RunResult r = run({"doctor", "demo", "--no-probe"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.out, HasSubstr("fail  instance reachable  " + ti.url() +
                               "/healthz unreachable: refused the redirect to file:///etc/passwd: a \"file\" URL"));
  EXPECT_THAT(r.out, Not(HasSubstr("root:")));
}

// ---- what a base URL may be ----

TEST_F(Transport, ABaseURLThatIsNotAnAbsoluteHttpOrHttpsURLSendsNothing) {
  const std::string port = std::to_string(ti.port());
  const std::string notAbsolute = "is not an absolute http or https URL; write it as https://host[:port][/path]";
  const std::string queryOrFragment =
      "has a query or fragment (\"?\" or \"#\"), where the request paths would be lost; write it as "
      "https://host[:port][/path]";
  testing::writeFile(cli.configPath(), R"({"current":"prod","contexts":[{"name":"prod","url":"http:/127.0.0.1:)" +
                                           port + R"(","token":"tok"}]})");
  const std::string stored = "context \"prod\" in " + cli.configPath();
  const struct {
    std::vector<std::string> args;
    std::string env;
    std::string message;
  } cases[] = {
      {{"--url", "127.0.0.1:" + port, "site", "list"}, "", "\"127.0.0.1:" + port + "\" from flag --url " + notAbsolute},
      {{"--url", "localhost:" + port, "site", "list"}, "", "\"localhost:" + port + "\" from flag --url " + notAbsolute},
      {{"--url", "http:/127.0.0.1:" + port, "doctor", "demo"},
       "",
       "\"http:/127.0.0.1:" + port + "\" from flag --url " + notAbsolute},
      {{"--url", "http://", "--prefix", "127.0.0.1:" + port, "site", "list"},
       "",
       "\"http://\" from flag --url is not a URL: no host part in the URL"},
      {{"--url", ti.url() + "/#x", "site", "rm", "demo", "--yes"},
       "",
       "\"" + ti.url() + "/#x\" from flag --url " + queryOrFragment},
      {{"--url", ti.url() + "?a=1", "site", "list"}, "", "\"" + ti.url() + "?a=1\" from flag --url " + queryOrFragment},
      {{"--url", "http://ops:PWsecret1@127.0.0.1:99999", "doctor", "demo", "--json"},
       "",
       "\"http://ops:[redacted]@127.0.0.1:99999\" from flag --url is not a URL: port number was not a decimal number "
       "between 0 and 65535"},
      {{"--url", "http://ops:PWsecret1@127.0.0.1:99999", "doctor", "--all"},
       "",
       "\"http://ops:[redacted]@127.0.0.1:99999\" from flag --url is not a URL: port number was not a decimal number "
       "between 0 and 65535"},
      {{"site", "list"}, "localhost:" + port, "\"localhost:" + port + "\" from env QUARNEL_URL " + notAbsolute},
      {{"site", "list"}, "", "\"http:/127.0.0.1:" + port + "\" from " + stored + " " + notAbsolute},
      {{"doctor", "demo"}, "", "\"http:/127.0.0.1:" + port + "\" from " + stored + " " + notAbsolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.env);
    Cli with;
    with.env = cli.env;
    if (!c.env.empty()) with.env["QUARNEL_URL"] = c.env;
    const RunResult r = with.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarnel: the base URL " + c.message + "\n");
  }
  EXPECT_TRUE(ti.requests().empty());
}

// ---- where the token goes ----

TEST_F(Transport, TheTokenFollowsARedirectOnlyToTheSameSchemeAndPort) {
  TestInstance tls(testing::TlsOptions{});
  cli.env["SSL_CERT_FILE"] = testing::caFile();
  const std::string gw = "gw.example.test:" + std::to_string(ti.port());
  const std::string ip = "127.0.0.2:" + std::to_string(ti.port());
  cli.connectTo = {
      gw + ":127.0.0.1:" + std::to_string(ti.port()),
      "evilgw.example.test:" + std::to_string(ti.port()) + ":127.0.0.1:" + std::to_string(ti.port()),
      "evil-api.gw.example.test:" + std::to_string(ti.port()) + ":127.0.0.1:" + std::to_string(ti.port()),
      ip + ":127.0.0.1:" + std::to_string(ti.port()),
      "evil." + ip + ":127.0.0.1:" + std::to_string(ti.port()),
      "api.gw.example.test:" + std::to_string(ti.port()) + ":127.0.0.1:" + std::to_string(ti.port()),
      "gw.example.test:" + std::to_string(elsewhere.port()) + ":127.0.0.1:" + std::to_string(elsewhere.port())};
  const struct {
    std::string base;
    std::string location;
    TestInstance& landing;
    bool token;
  } cases[] = {
      {"http://" + gw, "http://" + gw + "/landing", ti, true},
      {"http://" + gw, "http://api." + gw + "/landing", ti, true},
      {"http://" + gw, "http://gw.example.test:" + std::to_string(elsewhere.port()) + "/landing", elsewhere, false},
      {"http://api." + gw, "http://" + gw + "/landing", ti, false},
      {tls.url("localhost"), "http://localhost:" + std::to_string(elsewhere.port()) + "/landing", elsewhere, false},
      // below means a label below: the dot is part of the rule
      {"http://" + gw, "http://evilgw.example.test:" + std::to_string(ti.port()) + "/landing", ti, false},
      {"http://" + gw, "http://evil-api.gw.example.test:" + std::to_string(ti.port()) + "/landing", ti, true},
      // an address has no names below it
      {"http://" + ip, "http://evil." + ip + "/landing", ti, false},
      {"http://" + ip, "http://" + ip + "/landing", ti, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " → " + c.location);
    TestInstance& first = c.base.starts_with("https") ? tls : ti;
    first.on("GET", sitesTarget, Reply::redirect(c.location, 307));
    c.landing.on("GET", "/landing", Reply::json("[]"));
    const size_t before = c.landing.requests().size();
    const RunResult r = run({"site", "list"}, c.base);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto landed = c.landing.requests();
    ASSERT_GT(landed.size(), before);
    EXPECT_EQ(landed.back().target, "/landing");
    EXPECT_EQ(landed.back().header("Authorization").has_value(), c.token);
  }
}

TEST_F(Transport, ATokenWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  // A file written by hand; `context add` refuses such a token.
  testing::writeFile(cli.configPath(), R"({"current":"prod","contexts":[{"name":"prod","url":")" + ti.url() +
                                           R"(","token":"ok\nHost: evil.test"}]})");
  const std::string stored = "context \"prod\" in " + cli.configPath();
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string source;
  } cases[] = {
      {{"--url", ti.url(), "--token", "t\r\nHost: evil.test", "site", "list"}, {}, "flag --token"},
      {{"--url", ti.url(), "--token", "t\tx", "site", "list"}, {}, "flag --token"},
      {{"--url", ti.url(), "site", "list"}, {{"QUARNEL_ADMIN_TOKEN", "t\x7f"}}, "env QUARNEL_ADMIN_TOKEN"},
      {{"--url", ti.url(), "site", "list"}, {{"QUARNEL_ADMIN_TOKEN", "t\x1b[2J"}}, "env QUARNEL_ADMIN_TOKEN"},
      {{"--url", ti.url(), "--token", "t\xc2\x85Host: evil.test", "site", "list"}, {}, "flag --token"},
      {{"--url", ti.url(), "--token", "t\xc2\x9b\x32J", "site", "list"}, {}, "flag --token"},
      {{"--url", ti.url(), "site", "list"}, {{"QUARNEL_ADMIN_TOKEN", "t\x85x"}}, "env QUARNEL_ADMIN_TOKEN"},
      {{"site", "list"}, {}, stored},
      {{"doctor", "demo"}, {}, stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Cli with;
    with.env = cli.env;
    for (const auto& [name, value] : c.env) with.env[name] = value;
    const RunResult r = with.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarnel: the admin token from " + c.source +
                         " holds a control character; tokens are sent in a header, which cannot carry one\n");
  }
  EXPECT_TRUE(ti.requests().empty());
}

// ---- passwords in URLs ----

TEST_F(Transport, NoPasswordOfABaseURLIsPrinted) {
  const std::string port = std::to_string(ti.port());
  const std::string base = "http://ops:s3cret@127.0.0.1:" + port;
  const std::string shown = "http://ops:[redacted]@127.0.0.1:" + port;
  ti.on("GET", "/healthz", Reply::json(R"({"status":"ok","version":"1.4.2"})"));
  ti.on("GET", sitesTarget, Reply::json("[]"));
  ti.on("GET", demoTarget, Reply::json(R"({"error":"nope"})", 500));
  cli.run({"context", "add", "prod", "--url", base, "--token", "tok"});
  const std::string unreachable = "http://ops:s3cret@127.0.0.1:" + std::to_string(freePort());
  const std::vector<std::vector<std::string>> lines = {
      {"site", "get", "demo"},
      {"--url", unreachable, "site", "list"},
      {"--url", "http://ops:s3cret@[::1", "site", "list"},
      {"doctor", "demo"},
      {"doctor", "demo", "--json"},
      {"context", "list"},
      {"context", "list", "--json"},
      {"context", "use", "prod"},
      {"--url", base + "/?sig=1", "site", "list", "--json"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[0] + " " + line[1]);
    const RunResult r = cli.run(line);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret")));
  }
  EXPECT_THAT(cli.run({"doctor", "demo", "--json"}).out, HasSubstr("\"instance\": \"" + shown + "\""));
  EXPECT_THAT(cli.run({"doctor", "demo"}).out, HasSubstr("instance reachable  " + shown + " reports version 1.4.2"));
  EXPECT_THAT(cli.run({"context", "list"}).out, HasSubstr(shown));
  EXPECT_THAT(cli.run({"site", "get", "demo"}).err, HasSubstr("\n  GET " + shown + demoTarget + "\n"));
  EXPECT_THAT(testing::readFile(cli.configPath()), HasSubstr(base));  // the file keeps the URL as given
}

TEST_F(Transport, ALoopOfRedirectsStillShowsNoPassword) {
  ti.on("GET", sitesTarget, Reply::redirect("http://ops:s3cret@127.0.0.1:" + std::to_string(ti.port()) + sitesTarget));
  const RunResult r = run({"site", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("stopped after 10 redirects"));
  EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
}

TEST_F(Transport, NoSecretOfALocationIsPrintedOrTracedWhateverItsSpelling) {
  const std::string closed = "127.0.0.1:" + std::to_string(freePort());
  for (const std::string& location : {"u:LOCPW@" + closed + "/x", "//u:LOCPW@" + closed + "/x",
                                      "http:/u:LOCPW@" + closed + "/x", std::string("/x#/share?sig=LOCPW")}) {
    SCOPED_TRACE(location);
    ti.on("GET", sitesTarget, Reply::redirect(location));
    ti.on("GET", "/x", Reply::json("[]").optional("where the fragment's redirect lands; the others lead elsewhere"));
    Cli with;
    with.env = cli.env;
    with.env["QUARNEL_DEBUG"] = "api,headers";
    const RunResult r = with.run({"--url", ti.url(), "--token", "tok", "site", "list"});
    EXPECT_THAT(r.err, HasSubstr("Location: "));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("LOCPW")));
  }
}

// ---- proxies ----

TEST_F(Transport, AFailingProxyIsNamedWithoutItsPassword) {
  RawServer refusing("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  const std::string closed = "http://ops:s3cret@127.0.0.1:" + std::to_string(freePort());
  const std::string refusingURL = "http://ops:s3cret@" + refusing.url().substr(7);
  TestInstance tlsProxy(testing::TlsOptions{});
  const SilentServer silent;
  const std::string silentURL = "http://ops:s3cret@127.0.0.1:" + std::to_string(silent.port());
  RawServer otherProtocol("SSH-2.0-OpenSSH_9.2p1\r\n");
  const std::string otherProtocolURL = "http://ops:s3cret@" + otherProtocol.url().substr(7);
  const struct {
    std::string proxy;
    std::string base;
    std::string shown;
  } cases[] = {
      {closed, ti.url(), "http://ops:[redacted]@127.0.0.1:"},
      {"http://ops:s3cret@proxy.invalid:3128", ti.url(), "http://ops:[redacted]@proxy.invalid:3128"},
      {"ftp://ops:s3cret@127.0.0.1:3128", ti.url(), "ftp://ops:[redacted]@127.0.0.1:3128"},
      {"http://ops:s3cret@127.0.0.1:99999", ti.url(), "http://ops:[redacted]@127.0.0.1:99999"},
      {"http://ops:p@s3cret@127.0.0.1:3128", ti.url(), "http://ops:[redacted]@127.0.0.1:3128"},
      {refusingURL, ti.url(), "http://ops:[redacted]@127.0.0.1:"},
      {refusingURL, "https://gw.example.test", "http://ops:[redacted]@127.0.0.1:"},
      // without a scheme, read as an http proxy
      {"ops:s3cret@127.0.0.1:" + std::to_string(freePort()), ti.url(), "http://ops:[redacted]@127.0.0.1:"},
      // a proxy that fails before the instance answers: its TLS, its silence, another protocol
      {"https://ops:s3cret@127.0.0.1:" + std::to_string(tlsProxy.port()), ti.url(),
       "https://ops:[redacted]@127.0.0.1:"},
      {"https://ops:s3cret@127.0.0.1:" + std::to_string(tlsProxy.port()), "https://gw.example.test",
       "https://ops:[redacted]@127.0.0.1:"},
      {silentURL, ti.url(), "http://ops:[redacted]@127.0.0.1:"},
      {silentURL, "https://gw.example.test", "http://ops:[redacted]@127.0.0.1:"},
      {otherProtocolURL, ti.url(), "http://ops:[redacted]@127.0.0.1:"},
      {otherProtocolURL, "https://gw.example.test", "http://ops:[redacted]@127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " for " + c.base);
    Cli with;
    with.env = cli.env;
    with.env["http_proxy"] = with.env["HTTPS_PROXY"] = c.proxy;
    with.requestTimeLimit = std::chrono::milliseconds(1500);  // for the proxy that never answers
    const RunResult r = with.run({"--url", c.base, "--token", "tok", "site", "list"});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, ::testing::StartsWith("quarnel: GET " + c.base + sitesTarget + ": the proxy failed: "));
    EXPECT_THAT(r.err, HasSubstr("\n  proxy " + c.shown));
    const std::string variable = c.base.starts_with("https") ? "HTTPS_PROXY" : "http_proxy";
    EXPECT_THAT(r.err, ::testing::EndsWith(" from env " + variable + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
    EXPECT_THAT(r.err, Not(HasSubstr("base URL came from")));
  }
  EXPECT_TRUE(ti.requests().empty());
}

TEST_F(Transport, NoProxyListsTheHostsThatGoDirect) {
  ti.on("GET", sitesTarget, Reply::json("[]"));
  for (const std::string list : {"127.0.0.1", "*", " localhost , 127.0.0.1", "other.test"}) {
    SCOPED_TRACE(list);
    Cli with;
    with.env = cli.env;
    with.env["http_proxy"] = "http://127.0.0.1:" + std::to_string(freePort());
    with.env["no_proxy"] = list;
    EXPECT_EQ(with.run({"--url", ti.url(), "site", "list"}).code, list == "other.test" ? 2 : 0);
  }
}

// ---- answers of other protocols ----

TEST_F(Transport, AnAnswerWithoutAStatusLineIsRefusedAndHTTP2FramesAreNamed) {
  // A server speaking only HTTP/2 answers a request of HTTP/1.1 with its SETTINGS frame, or a GOAWAY.
  const std::string settings("\0\0\x06\x04\0\0\0\0\0\0\x03\0\0\0\x64", 15);
  const std::string goAway("\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\x01", 17);
  const std::string http2 =
      "the server answered in HTTP/2 frames without TLS, where quarnel speaks HTTP/1.1 — use its https:// URL or a "
      "port that speaks HTTP/1.1";
  const struct {
    std::string answer;
    std::string reason;
  } cases[] = {
      {settings, http2},
      {goAway, http2},
      {"SSH-2.0-OpenSSH_9.2p1\r\n", "Received HTTP/0.9 when not allowed"},
      {std::string("\0\0\x06\x01\0\0\0\0\x01\0\0\x03\0\0\0\x64", 15), "Received HTTP/0.9 when not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    RawServer other(c.answer);
    const RunResult r = run({"site", "list"}, other.url());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "quarnel: GET " + other.url() + sitesTarget + ": " + c.reason + "\n  base URL came from flag --url\n");
  }
}

// ---- answers cut short ----

TEST_F(Transport, ABodyThatBreaksOffIsAFailedRead) {
  RawServer cut("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n[{\"slug\":\"demo\"");
  const RunResult r = run({"site", "list"}, cut.url());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith("quarnel: reading the answer to GET " + cut.url() + sitesTarget + ": "));
  EXPECT_THAT(r.err, Not(HasSubstr("base URL came from")));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace quarnel
