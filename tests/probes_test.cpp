// The live probes: the certificate judgement on its own, and the hostname probes, the gate page and
// the certificate rows through run() against local HTTP and HTTPS instances.
#include "probes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/cli.h"
#include "support/report_rows.h"
#include "support/test_instance.h"

namespace quarnel::testing {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;

constexpr int64_t day = 86400;
constexpr int64_t hour = 3600;

/// A row of the report as certificateCheck gives it.
Line lineOf(const Check& check) { return {check.Name, check.Status, check.Detail}; }

Timestamp plus(Timestamp t, int64_t seconds) { return {t.seconds + seconds, t.nanos}; }

/// The UTC date of `t` as YYYY-MM-DD.
std::string dateOf(Timestamp t) { return formatRFC3339(t).substr(0, 10); }

Timestamp notAfterOf(X509* certificate) {
  std::tm fields{};
  ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &fields);
  return fromCivil(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                   fields.tm_sec);
}

/// The answer of a server that presented `issued`, followed by what it sends after its leaf.
HttpResponse presenting(const ServerCertificate& issued) {
  HttpResponse answer;
  X509* leaf = issued.certificate.get();
  X509_up_ref(leaf);
  answer.certificate.reset(leaf, X509_free);
  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, leaf);
  for (X509* above : issued.chain) sk_X509_push(chain, above);
  answer.presentedChain.reset(X509_chain_up_ref(chain),
                              [](STACK_OF(X509) * held) { sk_X509_pop_free(held, X509_free); });
  sk_X509_free(chain);
  return answer;
}

/// The system's authorities and the test CA, as with SSL_CERT_FILE naming the test CA.
const TrustedCAs& trustingTheTestCA() {
  static const TrustedCAs trusted(caFile(), "");
  return trusted;
}

TEST(ProbesCertificateCheck, JudgesExpiryAtTheGivenMoment) {
  const ServerCertificate issued =
      issueServerCertificate({.dnsNames = {"preview.example.test"}, .commonName = "Preview Cert"});
  X509* certificate = issued.certificate.get();
  const Timestamp notAfter = notAfterOf(certificate);
  const std::string date = dateOf(notAfter);
  struct Case {
    int64_t remaining;
    Line expected;
  };
  const Case cases[] = {
      {20 * day, {"certificate for preview.example.test", "ok", "Preview Cert until " + date}},
      {14 * day, {"certificate for preview.example.test", "ok", "Preview Cert until " + date}},
      {14 * day - 1, {"certificate for preview.example.test", "warn", "expires " + date + " (in 13 days)"}},
      {13 * day + 23 * hour, {"certificate for preview.example.test", "warn", "expires " + date + " (in 13 days)"}},
      {5 * hour, {"certificate for preview.example.test", "warn", "expires " + date + " (in 0 days)"}},
      {1, {"certificate for preview.example.test", "warn", "expires " + date + " (in 0 days)"}},
      {0, {"certificate for preview.example.test", "fail", "expired " + date}},
      {-3 * day, {"certificate for preview.example.test", "fail", "expired " + date}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    EXPECT_EQ(lineOf(certificateCheck("preview.example.test", presenting(issued), trustingTheTestCA(),
                                      plus(notAfter, -c.remaining))),
              c.expected);
  }
}

TEST(ProbesCertificateCheck, MatchesTheHostnameAgainstTheSubjectAltNamesFirst) {
  struct Case {
    TlsOptions tls;
    std::string hostname;
    std::string status;
    std::string detail;  // for "ok", the part before " until"
  };
  const Case cases[] = {
      {{.dnsNames = {"*.example.test"}, .commonName = "wild"}, "preview.example.test", "ok", "wild"},
      {{.dnsNames = {"preview.example.test"}, .commonName = "p"}, "Preview.Example.TEST", "ok", "p"},
      {{.dnsNames = {"preview.example.test"}, .commonName = ""}, "preview.example.test", "ok", "-"},
      {{.dnsNames = {"preview.example.test"}, .commonName = "  "}, "preview.example.test", "ok", "-"},
      {{.dnsNames = {"*.example.test"}},
       "a.preview.example.test",
       "fail",
       "certificate is valid for *.example.test, not a.preview.example.test"},
      {{.dnsNames = {"pre*.example.test"}},
       "preview.example.test",
       "fail",
       "certificate is valid for pre*.example.test, not preview.example.test"},
      {{.dnsNames = {"other.example.test", "*.example.org"}},
       "preview.example.test",
       "fail",
       "certificate is valid for other.example.test, *.example.org, not preview.example.test"},
      {{.dnsNames = {}, .ipAddresses = {"127.0.0.1"}, .commonName = "preview.example.test"},
       "preview.example.test",
       "fail",
       "certificate is not valid for any names, but wanted to match preview.example.test"},
      {{.dnsNames = {"other.example.test"}, .notBeforeOffsetSeconds = -3 * day, .notAfterOffsetSeconds = -day},
       "preview.example.test",
       "fail",
       "certificate is valid for other.example.test, not preview.example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostname + " " + c.detail);
    const ServerCertificate issued = issueServerCertificate(c.tls);
    const Timestamp notAfter = notAfterOf(issued.certificate.get());
    const Check check =
        certificateCheck(c.hostname, presenting(issued), trustingTheTestCA(), plus(notAfter, -30 * day));
    const std::string detail = c.status == "ok" ? c.detail + " until " + dateOf(notAfter) : c.detail;
    EXPECT_EQ(lineOf(check), (Line{"certificate for " + c.hostname, c.status, detail}));
  }
}

TEST(ProbesCertificateCheck, TheChainMustLeadToATrustedAuthorityAfterTheNameBeforeTheExpiry) {
  const TrustFiles files;
  const TrustedCAs system("", "");
  const TrustedCAs byDirectory("", files.hashedCADirectory());
  const TrustedCAs intermediateOnly(files.intermediateFile(), "");
  const std::string unknownIntermediate =
      "not trusted: unknown issuer \"quarnel test intermediate\" — the server did not send its intermediate "
      "certificate, or the issuer is not a trusted CA";
  const std::string unknownCA =
      "not trusted: unknown issuer \"quarnel test CA\" — the server did not send its intermediate certificate, or "
      "the issuer is not a trusted CA";
  struct Case {
    std::string what;
    TlsOptions tls;
    const TrustedCAs& trusted;
    std::string status;
    std::string detail;  // for "ok", the part before " until"
  };
  const TlsOptions viaIntermediate{
      .dnsNames = {"preview.example.test"}, .commonName = "p", .signer = Signer::intermediate};
  TlsOptions intermediateNotSent = viaIntermediate;
  intermediateNotSent.sendIntermediate = false;
  TlsOptions selfSigned = viaIntermediate;
  selfSigned.signer = Signer::itself;
  TlsOptions selfSignedForOtherNames = selfSigned;
  selfSignedForOtherNames.dnsNames = {"other.example.test"};
  TlsOptions expired = viaIntermediate;
  expired.notBeforeOffsetSeconds = -10 * day;
  expired.notAfterOffsetSeconds = -2 * day;
  TlsOptions expiredSelfSigned = expired;
  expiredSelfSigned.signer = Signer::itself;
  const Case cases[] = {
      {"leaf and intermediate sent", viaIntermediate, trustingTheTestCA(), "ok", "p"},
      {"the CA in SSL_CERT_DIR", viaIntermediate, byDirectory, "ok", "p"},
      {"the trusted intermediate sent", viaIntermediate, intermediateOnly, "ok", "p"},
      {"the trusted intermediate not sent", intermediateNotSent, intermediateOnly, "ok", "p"},
      {"intermediate not sent", intermediateNotSent, trustingTheTestCA(), "fail", unknownIntermediate},
      {"the system's authorities only", viaIntermediate, system, "fail", unknownCA},
      {"self-signed", selfSigned, trustingTheTestCA(), "fail", "not trusted: self-signed certificate"},
      {"self-signed for other names", selfSignedForOtherNames, system, "fail",
       "certificate is valid for other.example.test, not preview.example.test"},
      {"expired, trusted", expired, trustingTheTestCA(), "fail", "expired"},
      {"expired, self-signed", expiredSelfSigned, system, "fail", "not trusted: self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerCertificate issued = issueServerCertificate(c.tls);
    const Timestamp notAfter = notAfterOf(issued.certificate.get());
    const Check check = certificateCheck("preview.example.test", presenting(issued), c.trusted, systemNow());
    std::string detail = c.detail;
    if (c.status == "ok") detail += " until " + dateOf(notAfter);
    if (detail == "expired") detail += " " + dateOf(notAfter);
    EXPECT_EQ(lineOf(check), (Line{"certificate for preview.example.test", c.status, detail}));
  }
}

/// A gated site whose hostnames the tests choose.
Json gatedSite(const std::vector<std::string>& hosts, bool isPublic = false) {
  Json site = Json::parse(R"({
    "slug": "demo", "displayName": "Demo", "upstream": {"host": "web", "port": 3000},
    "access": {"shareLinksEnabled": true}, "injection": {"noIndex": true, "blockCrawlerUserAgents": true},
    "enabled": true
  })");
  site["hosts"] = hosts;
  site["access"]["public"] = isPublic;
  return site;
}

bool isProbeRow(const Line& line) {
  return line.name.starts_with("gate on ") || line.name.starts_with("certificate for ") ||
         line.name == "gate page renders";
}

/// The probe rows of a report printed with --json, in report order.
std::vector<Line> probeRowsOf(const RunResult& result) {
  std::vector<Line> rows;
  for (const Line& row : checksOf(result)) {
    if (isProbeRow(row)) rows.push_back(row);
  }
  return rows;
}

/// Expects `request` to have been sent as a browser sends it to `host`, and without the admin token.
void expectSentAsABrowserTo(const Recorded& request, const std::string& host) {
  EXPECT_EQ(request.header("Host"), host);
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
  EXPECT_EQ(request.header("Accept"), "text/html");
  EXPECT_EQ(request.header("Sec-Fetch-Mode"), "navigate");
  EXPECT_EQ(request.header("User-Agent"), "quarnel-cli/0.1.10");
}

/// An admin instance serving the site "demo", and the probe rows of a checklist run against it.
class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.on("GET", "/healthz", Reply::json(R"({"status":"ok","version":"1.4.2"})"));
    admin.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]"));
    admin.on("GET", "/_quarnel/api/v1/sites/demo/audit?limit=1", Reply::json("[]"));
    serveSite(gatedSite({"preview.example.test"}));
    admin.allowUnrequested();  // the tests serve other sites in its place
  }

  void serveSite(const Json& site) { admin.on("GET", "/_quarnel/api/v1/sites/demo", Reply::json(site.dump())); }

  /// The probe rows of `doctor demo` with `flags`, in report order.
  std::vector<Line> probeRows(std::vector<std::string> flags) const {
    std::vector<std::string> line = {"--url", admin.url(), "--token", "tok", "--json", "doctor", "demo"};
    line.insert(line.end(), flags.begin(), flags.end());
    const RunResult r = cli.run(line);
    EXPECT_EQ(r.err, "");
    return probeRowsOf(r);
  }

  /// The requests `instance` received for `target`.
  static std::vector<Recorded> requestsFor(const TestInstance& instance, const std::string& target) {
    std::vector<Recorded> found;
    for (const Recorded& request : instance.requests()) {
      if (request.target == target) found.push_back(request);
    }
    return found;
  }

  TestInstance admin;
  Cli cli;
};

// Whatever the health endpoint answers, its row names the base URL without the password in it.
TEST_F(Probes, TheHealthRowNeverShowsThePasswordOfTheBaseURL) {
  const std::string base = "http://ops:s3cret@127.0.0.1:" + std::to_string(admin.port());
  const std::string shown = "http://ops:[redacted]@127.0.0.1:" + std::to_string(admin.port()) + "/healthz";
  struct Case {
    Reply reply;
    std::string detail;
  };
  const Case cases[] = {
      {Reply::json(R"({"error":"down"})", 500), shown + " answered 500"},
      {Reply::text("hello"), shown + " answered something that is not quarnel's health probe"},
      {Reply::json(R"({"status":"degraded"})"), shown + " reports status \"degraded\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    admin.on("GET", "/healthz", c.reply);
    for (const bool json : {false, true}) {
      std::vector<std::string> line = {"--url", base, "--token", "tok", "doctor", "demo"};
      if (json) line.push_back("--json");
      const RunResult r = cli.run(line);
      EXPECT_EQ(r.code, 3);
      EXPECT_THAT(r.out + r.err, ::testing::Not(::testing::HasSubstr("s3cret")));
      if (json) {
        EXPECT_EQ(checksOf(r).front(), (Line{"instance reachable", "fail", c.detail}));
      }
    }
  }
}

/// The error page nginx sends of its own, titled `title`.
std::string frontPage(const std::string& title) {
  return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
         "</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n";
}

TEST_F(Probes, ClassifiesTheAnswerOfTheHostname) {
  const std::string gate = "/_quarnel/gate?next=%2F";
  const std::string inFront = " (an HTML page — probably from a proxy or server in front of the instance)";
  admin.on("GET", gate, Reply::html("<form></form>"));
  struct Case {
    std::string what;
    bool isPublic;
    Reply reply;
    std::string status;
    std::string detail;
  };
  const Case cases[] = {
      {"404", false, Reply::text("no site", 404), "fail",
       "the instance answered 404: no site claims this Host — DNS or the router points somewhere else"},
      {"404 to the gate", false, Reply::redirect(gate, 404), "fail",
       "the instance answered 404: no site claims this Host — DNS or the router points somewhere else"},
      {"503 upstream", false, Reply::html("<p>upstream-not-running</p>", 503), "fail",
       "503 upstream-not-running: http://web:3000 does not resolve, or nothing is listening"},
      {"429", false, Reply::text("slow down", 429), "warn",
       "429 — the instance is rate limiting this client; the check says nothing"},
      {"502", false, Reply::text("bad", 502), "fail",
       "502 upstream-bad-response: wrong port in the site record, or a non-HTTP listener"},
      {"503 other", false, Reply::html("<p>paused</p>", 503), "fail", "503 — the site is disabled or past expiresAt"},
      {"503 upstream beyond 64 KiB", false, Reply::html(std::string(65536, 'x') + "upstream-not-running", 503), "fail",
       "503 — the site is disabled or past expiresAt"},
      {"504", false, Reply::text("", 504), "fail",
       "504 upstream-timeout: connected, no answer in time — check the app's own logs"},
      {"public to the gate", true, Reply::redirect(gate), "fail",
       "public site is redirecting to the gate — the record and the instance disagree"},
      {"gated to the gate", false, Reply::redirect(gate), "ok", "302 → " + gate},
      {"200 naming the gate", false, Reply::html("hi").withHeader("Location", "/x/_quarnel/gate"), "ok",
       "200 → /x/_quarnel/gate"},
      {"public 200", true, Reply::html("<h1>Demo</h1>"), "ok", "200, served without a gate (public)"},
      {"gated 200", false, Reply::html("<h1>Demo</h1>"), "fail",
       "200 without a gate — the upstream is being served to anyone with the hostname"},
      {"gated 301 elsewhere", false, Reply::redirect("https://www.example.test/", 301), "fail",
       "301 without a gate — the upstream is being served to anyone with the hostname"},
      {"public 399", true, Reply::text("odd", 399), "ok", "399, served without a gate (public)"},
      {"public 400", true, Reply::text("bad", 400), "fail", "400 bad request"},
      {"a front server's 502 page", false, Reply::html(frontPage("502 Bad Gateway"), 502), "fail",
       "502 Bad Gateway" + inFront},
      {"a front server's 503 page", false, Reply::html(frontPage("503 Service Temporarily Unavailable"), 503), "fail",
       "503 Service Temporarily Unavailable" + inFront},
      {"a front server's 504 page", false, Reply::html(frontPage("504 Gateway Time-out"), 504), "fail",
       "504 Gateway Time-out" + inFront},
      {"the instance's page of a disabled site", false,
       Reply::html("<html><head><title>Demo</title></head><body><p>This preview is not being served.</p>", 503), "fail",
       "503 — the site is disabled or past expiresAt"},
      {"a 502 page titled otherwise", false, Reply::html(frontPage("Bad Gateway"), 502), "fail",
       "502 upstream-bad-response: wrong port in the site record, or a non-HTTP listener"},
      {"401", false, Reply::text("who", 401), "fail", "401 unauthorized"},
      {"599", false, Reply::text("odd", 599), "fail", "599 error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serveSite(gatedSite({"preview.example.test"}, c.isPublic));
    admin.on("GET", "/", c.reply);
    const size_t before = requestsFor(admin, "/").size();

    const std::vector<Line> rows = probeRows({"--via-base"});

    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (Line{"gate on preview.example.test", c.status, c.detail}));
    const std::vector<Recorded> probes = requestsFor(admin, "/");
    ASSERT_EQ(probes.size(), before + 1);
    expectSentAsABrowserTo(probes.back(), "preview.example.test");
  }
}

TEST_F(Probes, LoadsTheGatePageOfTheFirstHostname) {
  const std::string gate = "/_quarnel/gate?next=%2F";
  admin.on("GET", "/", Reply::redirect(gate));
  struct Case {
    Reply page;
    Line expected;
  };
  const Case cases[] = {
      {Reply::html("<main><FORM method=post><input name=pin></FORM></main>"),
       {"gate page renders", "ok", "/_quarnel/gate answers 200"}},
      {Reply::html("<main>Closed</main>"),
       {"gate page renders", "warn", "/_quarnel/gate answered 200 but has no form — every door may be off"}},
      {Reply::html(std::string(65536, ' ') + "<form></form>"),
       {"gate page renders", "warn", "/_quarnel/gate answered 200 but has no form — every door may be off"}},
      {Reply::redirect("/_quarnel/gate/pin"), {"gate page renders", "fail", "/_quarnel/gate answered 302"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.detail);
    admin.on("GET", gate, c.page);

    EXPECT_THAT(probeRows({"--via-base"}),
                ElementsAre(Line{"gate on preview.example.test", "ok", "302 → " + gate}, c.expected));
    expectSentAsABrowserTo(requestsFor(admin, gate).back(), "preview.example.test");
  }
}

TEST_F(Probes, GatePageThatCannotBeLoadedFailsWithTheReasonAlone) {
  struct Case {
    std::string location;
    std::string detail;
  };
  const Case cases[] = {
      {"http://[gate/_quarnel/gate", "\"http://[gate/_quarnel/gate\" is not a URL: bad IPv6 address"},
      {"https://nonexistent.invalid/_quarnel/gate", "Could not resolve host: nonexistent.invalid"},
      {"file:///_quarnel/gate", "Protocol \"file\" not supported or disabled in libcurl"},
      {"dict://127.0.0.1:1/_quarnel/gate", "Protocol \"dict\" not supported or disabled in libcurl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    admin.on("GET", "/", Reply::redirect(c.location));

    EXPECT_EQ(probeRows({"--via-base"}).back(), (Line{"gate page renders", "fail", c.detail}));
  }
}

TEST_F(Probes, OnlyTheFirstHostnameLoadsTheGatePage) {
  const std::string gate = "/_quarnel/gate?next=%2F";
  serveSite(gatedSite({"preview.example.test", "www.example.test"}));
  admin.on("GET", gate, Reply::html("<form></form>"));
  struct Case {
    std::vector<Reply> answers;
    std::vector<Line> expected;
  };
  const Case cases[] = {
      {{Reply::redirect(gate)},
       {{"gate on preview.example.test", "ok", "302 → " + gate},
        {"gate page renders", "ok", "/_quarnel/gate answers 200"},
        {"gate on www.example.test", "ok", "302 → " + gate}}},
      {{Reply::redirect("https://elsewhere.example.test/", 301), Reply::redirect(gate)},
       {{"gate on preview.example.test", "fail",
         "301 without a gate — the upstream is being served to anyone with the hostname"},
        {"gate on www.example.test", "ok", "302 → " + gate}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.size());
    admin.onSequence("GET", "/", c.answers);
    const size_t pagesBefore = requestsFor(admin, gate).size();

    EXPECT_EQ(probeRows({"--via-base"}), c.expected);
    EXPECT_EQ(requestsFor(admin, gate).size(), pagesBefore + (c.expected.size() == 3 ? 1 : 0));
    const std::vector<Recorded> probes = requestsFor(admin, "/");
    ASSERT_GE(probes.size(), 2u);
    EXPECT_EQ(probes[probes.size() - 2].header("Host"), "preview.example.test");
    EXPECT_EQ(probes.back().header("Host"), "www.example.test");
  }
}

TEST_F(Probes, AHostnameThatCannotBeRequestedFailsAloneAndTheNextIsProbed) {
  serveSite(gatedSite({"nonexistent.invalid", "bad host", "", "-bücher.example"}));

  EXPECT_THAT(probeRows({}),
              ElementsAre(Line{"gate on nonexistent.invalid", "fail",
                               "https://nonexistent.invalid/ unreachable: Could not resolve host: nonexistent.invalid"},
                          Line{"gate on bad host", "fail", "\"https://bad host/\" is not a URL: bad hostname"},
                          Line{"gate on ", "fail", "\"https:///\" is not a URL: no host part in the URL"},
                          Line{"gate on -bücher.example", "fail",
                               "\"-bücher.example\" is not a host name: string start/ends with forbidden hyphen"}));
}

TEST_F(Probes, AHostnameThatIsNotAHostNameOnceConvertedIsProbedNowhere) {
  TestInstance elsewhere;
  const std::string port = std::to_string(elsewhere.port());
  const std::string smuggled = "x.localhost＠127.0.0.1:" + port;
  const std::string cut = std::string("bücher.example") + '\0' + ".evil";  // converted up to the NUL: bücher.example
  const std::string asUser = "x.localhost@127.0.0.1:" + port;
  serveSite(gatedSite({smuggled, cut, asUser}));
  cli.connectTo = {"xn--bcher-kva.example:443:127.0.0.1:" + port};
  const std::string notAHostName = "\"" + smuggled +
                                   "\" is not a host name: its ASCII form \"x.localhost@127.0.0.1:" + port +
                                   "\" holds more than letters, digits, hyphens and dots";
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, std::vector<std::string>{"--via-base"}}) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    const std::vector<Line> rows = probeRows(flags);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Line{"gate on " + smuggled, "fail", notAHostName}));
    EXPECT_EQ(rows[1].name, "gate on " + cut);
    EXPECT_EQ(rows[1].status, "fail");
    EXPECT_THAT(rows[1].detail, ::testing::HasSubstr(" is not a host name"));
    EXPECT_EQ(rows[2], (Line{"gate on " + asUser, "fail", "\"" + asUser + "\" is not a host name: it holds \"@\""}));
  }
  EXPECT_EQ(elsewhere.connections(), 0u);
  EXPECT_TRUE(requestsFor(admin, "/").empty());
}

// A Host header holding any control character is never sent: a line break would add headers, and
// NUL, TAB, DEL or another control would be cut, folded or passed on by servers each in its own way.
TEST_F(Probes, AHostnameThatWouldAddHeadersIsNeverSent) {
  for (const std::string& hostname :
       {std::string("a.test\r\nX-Injected: 1"), std::string("a.test\x01"), std::string("a.test\tX-Injected: 1"),
        std::string("a.test\x7f"), std::string("a.test\0.evil.test", 17), std::string("a.test\x1f")}) {
    SCOPED_TRACE(::testing::PrintToString(hostname));
    serveSite(gatedSite({hostname}));
    const size_t before = requestsFor(admin, "/").size();

    const std::vector<Line> rows = probeRows({"--via-base"});

    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].status, "fail");
    EXPECT_THAT(rows[0].detail, ::testing::EndsWith("a request header holds a control character; nothing was sent"));
    EXPECT_EQ(requestsFor(admin, "/").size(), before);
  }
  for (const Recorded& request : admin.requests()) EXPECT_EQ(request.header("X-Injected"), std::nullopt);
}

TEST_F(Probes, ASiteWithoutHostnamesHasNoProbeRows) {
  serveSite(gatedSite({}));

  EXPECT_TRUE(probeRows({}).empty());
}

/// A hostname served over HTTPS by an edge instance with a certificate shaped by the test.
class ProbesCertificate : public Probes {
 protected:
  void SetUp() override {
    Probes::SetUp();
    cli.now = systemNow();
    cli.env["SSL_CERT_FILE"] = caFile();
  }

  /// The probe rows for preview.example.test served by an edge instance with the certificate `tls`.
  std::vector<Line> probeThroughEdge(const TlsOptions& tls, bool insecure) {
    TestInstance edge(tls);
    edge.on("GET", "/", Reply::redirect("/_quarnel/gate?next=%2F"));
    edge.on("GET", "/_quarnel/gate?next=%2F", Reply::html("<form></form>"));
    edge.allowUnrequested();  // a refused handshake sends nothing; the tests check `served`
    cli.connectTo = {"preview.example.test:443:127.0.0.1:" + std::to_string(edge.port())};
    std::vector<std::string> flags;
    if (insecure) flags.push_back("--insecure");
    std::vector<Line> rows = probeRows(flags);
    served = requestsFor(edge, "/");
    return rows;
  }

  /// The date `offset` seconds from now.
  std::string dateIn(int64_t offset) const { return dateOf(plus(cli.now, offset)); }

  std::vector<Recorded> served;
};

TEST_F(ProbesCertificate, JudgesTheCertificateBetweenTheProbeAndTheGatePage) {
  const Line gateOk{"gate on preview.example.test", "ok", "302 → /_quarnel/gate?next=%2F"};
  const Line pageOk{"gate page renders", "ok", "/_quarnel/gate answers 200"};
  struct Case {
    std::string what;
    TlsOptions tls;
    bool insecure;
    Line certificate;
  };
  const Case cases[] = {
      {"20 days left",
       {.dnsNames = {"preview.example.test"}, .commonName = "preview.example.test", .notAfterOffsetSeconds = 20 * day},
       false,
       {"certificate for preview.example.test", "ok", "preview.example.test until " + dateIn(20 * day)}},
      {"13 days 23 hours left",
       {.dnsNames = {"preview.example.test"}, .notAfterOffsetSeconds = 13 * day + 23 * hour},
       false,
       {"certificate for preview.example.test", "warn", "expires " + dateIn(13 * day + 23 * hour) + " (in 13 days)"}},
      {"blank common name",
       {.dnsNames = {"preview.example.test"}, .commonName = "", .notAfterOffsetSeconds = 60 * day},
       false,
       {"certificate for preview.example.test", "ok", "- until " + dateIn(60 * day)}},
      {"wrong names",
       {.dnsNames = {"other.example.test", "*.example.org"}},
       true,
       {"certificate for preview.example.test", "fail",
        "certificate is valid for other.example.test, *.example.org, not preview.example.test"}},
      {"expired",
       {.dnsNames = {"preview.example.test"}, .notBeforeOffsetSeconds = -10 * day, .notAfterOffsetSeconds = -2 * day},
       true,
       {"certificate for preview.example.test", "fail", "expired " + dateIn(-2 * day)}},
      {"leaf and intermediate sent",
       {.dnsNames = {"preview.example.test"}, .notAfterOffsetSeconds = 60 * day, .signer = Signer::intermediate},
       false,
       {"certificate for preview.example.test", "ok", "localhost until " + dateIn(60 * day)}},
      {"intermediate not sent",
       {.dnsNames = {"preview.example.test"}, .signer = Signer::intermediate, .sendIntermediate = false},
       true,
       {"certificate for preview.example.test", "fail",
        "not trusted: unknown issuer \"quarnel test intermediate\" — the server did not send its intermediate "
        "certificate, or the issuer is not a trusted CA"}},
      {"self-signed",
       {.dnsNames = {"preview.example.test"}, .signer = Signer::itself},
       true,
       {"certificate for preview.example.test", "fail", "not trusted: self-signed certificate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(probeThroughEdge(c.tls, c.insecure), ElementsAre(gateOk, c.certificate, pageOk));
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].header("Host"), "preview.example.test");
    EXPECT_EQ(served[0].header("Authorization"), std::nullopt);
  }
}

TEST_F(ProbesCertificate, ATrustedIntermediateEndsTheChainWhetherTheServerSendsItOrNot) {
  const TrustFiles files;
  cli.env["SSL_CERT_FILE"] = files.intermediateFile();
  for (const bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "sent" : "not sent");
    const TlsOptions tls{.dnsNames = {"preview.example.test"},
                         .notAfterOffsetSeconds = 60 * day,
                         .signer = Signer::intermediate,
                         .sendIntermediate = sent};
    EXPECT_THAT(probeThroughEdge(tls, false),
                ElementsAre(Line{"gate on preview.example.test", "ok", "302 → /_quarnel/gate?next=%2F"},
                            Line{"certificate for preview.example.test", "ok", "localhost until " + dateIn(60 * day)},
                            Line{"gate page renders", "ok", "/_quarnel/gate answers 200"}));
  }
}

TEST_F(ProbesCertificate, WithoutInsecureABadCertificateIsExplainedAsWithItAndNothingIsRequested) {
  struct Case {
    std::string what;
    TlsOptions tls;
  };
  const Case cases[] = {
      {"wrong names", {.dnsNames = {"other.example.test"}}},
      {"expired",
       {.dnsNames = {"preview.example.test"}, .notBeforeOffsetSeconds = -10 * day, .notAfterOffsetSeconds = -2 * day}},
      {"intermediate not sent",
       {.dnsNames = {"preview.example.test"}, .signer = Signer::intermediate, .sendIntermediate = false}},
      {"self-signed", {.dnsNames = {"preview.example.test"}, .signer = Signer::itself}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Line explained = probeThroughEdge(c.tls, true).at(1);
    EXPECT_EQ(explained.status, "fail");

    EXPECT_THAT(probeThroughEdge(c.tls, false),
                ElementsAre(Line{"gate on preview.example.test", "fail",
                                 "https://preview.example.test/ presented a certificate that is not trusted, so "
                                 "nothing was asked of it"},
                            explained));
    EXPECT_TRUE(served.empty());
  }
}

TEST_F(ProbesCertificate, AnInternationalisedHostnameIsRequestedInItsASCIIFormAndShownAsStored) {
  serveSite(gatedSite({"bücher.example", "BÜCHER.example"}));
  TestInstance edge(TlsOptions{
      .dnsNames = {"xn--bcher-kva.example"}, .commonName = "xn--bcher-kva.example", .notAfterOffsetSeconds = 60 * day});
  edge.on("GET", "/", Reply::redirect("/_quarnel/gate?next=%2F"));
  edge.on("GET", "/_quarnel/gate?next=%2F", Reply::html("<form></form>"));
  cli.connectTo = {"xn--bcher-kva.example:443:127.0.0.1:" + std::to_string(edge.port())};

  const std::string validity = "xn--bcher-kva.example until " + dateIn(60 * day);
  EXPECT_THAT(probeRows({}), ElementsAre(Line{"gate on bücher.example", "ok", "302 → /_quarnel/gate?next=%2F"},
                                         Line{"certificate for bücher.example", "ok", validity},
                                         Line{"gate page renders", "ok", "/_quarnel/gate answers 200"},
                                         Line{"gate on BÜCHER.example", "ok", "302 → /_quarnel/gate?next=%2F"},
                                         Line{"certificate for BÜCHER.example", "ok", validity}));
  ASSERT_EQ(edge.requests().size(), 3u);
  for (const Recorded& request : edge.requests()) EXPECT_EQ(request.header("Host"), "xn--bcher-kva.example");
}

TEST_F(Probes, ThroughTheBaseURLTheHostHeaderCarriesTheASCIIForm) {
  serveSite(gatedSite({"bücher.example"}));
  admin.on("GET", "/", Reply::redirect("/_quarnel/gate?next=%2F"));
  admin.on("GET", "/_quarnel/gate?next=%2F", Reply::html("<form></form>"));

  EXPECT_THAT(probeRows({"--via-base"}),
              ElementsAre(Line{"gate on bücher.example", "ok", "302 → /_quarnel/gate?next=%2F"},
                          Line{"gate page renders", "ok", "/_quarnel/gate answers 200"}));
  for (const std::string target : {"/", "/_quarnel/gate?next=%2F"}) {
    const std::vector<Recorded> probes = requestsFor(admin, target);
    ASSERT_EQ(probes.size(), 1u) << target;
    EXPECT_EQ(probes[0].header("Host"), "xn--bcher-kva.example") << target;
  }
}

TEST(ProbesCertificateViaBase, TheBaseURLsCertificateIsJudgedForThePublicHostname) {
  TestInstance admin(TlsOptions{.dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}});
  Json site = gatedSite({"preview.example.test"});
  admin.on("GET", "/healthz", Reply::json(R"({"status":"ok","version":"1.4.2"})"));
  admin.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]"));
  admin.on("GET", "/_quarnel/api/v1/sites/demo", Reply::json(site.dump()));
  admin.on("GET", "/_quarnel/api/v1/sites/demo/audit?limit=1", Reply::json("[]"));
  admin.on("GET", "/", Reply::html("<h1>Demo</h1>"));
  Cli cli;
  cli.env["SSL_CERT_FILE"] = caFile();

  const RunResult r = cli.run({"--url", admin.url(), "--json", "doctor", "demo", "--via-base"});

  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(probeRowsOf(r),
              ElementsAre(Line{"gate on preview.example.test", "fail",
                               "200 without a gate — the upstream is being served to anyone with the hostname"},
                          Line{"certificate for preview.example.test", "fail",
                               "certificate is valid for localhost, not preview.example.test"}));
  EXPECT_EQ(admin.connections(), 1u);
}

}  // namespace
}  // namespace quarnel::testing
