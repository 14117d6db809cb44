// The built program against the built sandbox behind a real nginx: as TLS front with a certificate
// chain made here (root → intermediate → leaf), under a sub-path, as a plain-HTTP front that
// redirects to HTTPS, and with the sandbox stopped behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/certs.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace quarnel::testing {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// In seconds, the unit of the notBefore and notAfter offsets and of the time_t that the expiry
// test subtracts from.
constexpr long day = 86400;

/// The names the fronts' certificates are for: the base URL's and the hostname that --via-base probes.
const std::vector<std::string> frontNames = {"localhost", "demo.localhost"};

// Writes the certificates one after another in the order given, and that order matters: nginx
// takes the first one in the file as the server's own. The file is closed, and so flushed, when
// the function returns, well before nginx starts and reads it.
void writePem(const std::string& path, const std::vector<X509*>& certificates) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "w"), fclose);
  for (X509* certificate : certificates) PEM_write_X509(file.get(), certificate);
}

// Passes no cipher and no passphrase, so the key is stored unencrypted and nginx can load it
// without prompting.
void writeKey(const std::string& path, EVP_PKEY* key) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "w"), fclose);
  PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
}

/// One HTTPS server block of the front: its port, certificate and protocols.
struct TlsFront {
  // What front() looks the entry up by; it does not go into the nginx configuration.
  std::string name;
  TlsOptions certificate;
  // Pasted as it stands into ssl_protocols, so it takes nginx's own spelling, separated by blanks.
  std::string protocols = "TLSv1.2 TLSv1.3";
  // 0 until tlsServer() picks a port; url() means nothing before that.
  int port = 0;
};

/// nginx in front of a sandbox, in a scratch directory of its own: HTTPS fronts with the certificates
/// below, and a plain-HTTP front that answers every request with a redirect to the first of them.
class NginxFront : public ::testing::Test {
 protected:
  // Builds the configuration from the inside out: certificate variants, one TLS block for each,
  // then the two plain ports, then the file, and only then the nginx process. The steps depend on
  // each other, since every tlsServer() call records a port that later text and the tests use.
  void SetUp() override {
    const std::string nginx = requireProgram("nginx", "nginx-light");
    // The good case: a leaf signed by the intermediate, which is sent along with it. The variants
    // below are copies that each differ in one respect, so a failing front points to that respect
    // alone.
    TlsOptions full{.dnsNames = frontNames, .signer = Signer::intermediate};
    TlsOptions withoutIntermediate = full;
    withoutIntermediate.sendIntermediate = false;
    TlsOptions expired = full;
    // A validity from ten days ago to two days ago. The test of bad chains works out the expected
    // expiry date from the same two days, so change both together.
    expired.notBeforeOffsetSeconds = -10 * day;
    expired.notAfterOffsetSeconds = -2 * day;
    TlsOptions selfSigned = full;
    selfSigned.signer = Signer::itself;
    // The full chain has to stay first, because the redirect block and the redirect test both
    // address it as fronts[0]. Entries that give no protocols keep the default of TLS 1.2 and 1.3.
    fronts = {{"full", full},
              {"tls1.2", full, "TLSv1.2"},
              {"tls1.3", full, "TLSv1.3"},
              {"without intermediate", withoutIntermediate},
              {"expired", expired},
              {"self-signed", selfSigned}};
    std::string servers;
    // Iterates by non-const reference because tlsServer() stores the chosen port in the element;
    // with a copy, the ports would be lost.
    for (TlsFront& front : fronts) servers += tlsServer(front);
    redirectPort = freePort();
    servers += "server {\n  listen 127.0.0.1:" + std::to_string(redirectPort) + ";\n" +
               "  return 301 https://localhost:" + std::to_string(fronts[0].port) + "$request_uri;\n}\n";
    plainHttp2Port = freePort();
    // Has http2 but no ssl on the listen line, which makes nginx speak HTTP/2 in clear text on
    // this port.
    servers += "server {\n  listen 127.0.0.1:" + std::to_string(plainHttp2Port) + " http2;\n" +
               "  location / { proxy_pass http://127.0.0.1:" + std::to_string(sandbox.port()) + "; }\n}\n";
    writeFile(dir() + "/nginx.conf", configuration(servers));
    // The -g directives keep nginx in the foreground as a single process. By default it would fork
    // into the background and the process started here would end, leaving this handle without the
    // server that answers the tests.
    server = std::make_unique<Process>(
        std::vector<std::string>{nginx, "-e", dir() + "/error.log", "-p", dir(), "-c", dir() + "/nginx.conf", "-g",
                                 "daemon off; master_process off;"},
        dir() + "/nginx.out");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a front that never came up
    // is reported once, with nginx's own output, rather than as a string of connection errors.
    ASSERT_TRUE(waitForListener(redirectPort)) << "nginx did not start:\n"
                                               << readFile(dir() + "/nginx.out") << readFile(dir() + "/error.log");
  }

  const std::string& dir() const { return scratch.dir(); }

  /// The server block of `front`, on a free port that it records.
  std::string tlsServer(TlsFront& front) {
    // The port also names the certificate and key files, which keeps those of the six fronts apart
    // in one directory: port 40001 gives 40001.pem and 40001.key.
    front.port = freePort();
    const std::string base = dir() + "/" + std::to_string(front.port);
    const ServerCertificate issued = issueServerCertificate(front.certificate);
    // Borrows raw pointers from `issued`, which owns the certificates and outlives both writes
    // below. The leaf goes first, followed by whatever chain was issued with it.
    std::vector<X509*> chain = {issued.certificate.get()};
    chain.insert(chain.end(), issued.chain.begin(), issued.chain.end());
    writePem(base + ".pem", chain);
    writeKey(base + ".key", issued.key.get());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(sandbox.port());
    // The two locations differ by the slash that ends proxy_pass. Without it the path goes on
    // unchanged; with it the matched /gw/ is replaced by /, so /gw/_quarnel/api/v1/sites arrives
    // as /_quarnel/api/v1/sites. Host is passed on because nginx would otherwise send the
    // upstream's address, and the sandbox could not tell demo.localhost from localhost.
    return "server {\n  listen 127.0.0.1:" + std::to_string(front.port) + " ssl http2;\n" + "  ssl_certificate " +
           base + ".pem;\n  ssl_certificate_key " + base + ".key;\n" + "  ssl_protocols " + front.protocols + ";\n" +
           "  location / { proxy_pass " + proxy + "; proxy_set_header Host $host; }\n" +
           "  location /gw/ { proxy_pass " + proxy + "/; proxy_set_header Host $host; }\n}\n";
  }

  // Keeps the pid file, logs and these temporary directories inside the scratch directory. The log
  // format begins with the server port, which loggedFor() selects by; the fields after it are what
  // the tests compare, so their order is part of the expectations.
  std::string configuration(const std::string& servers) const {
    return "pid " + dir() + "/nginx.pid;\nerror_log " + dir() + "/error.log;\nevents {}\nhttp {\n" +
           "  log_format front '$server_port $ssl_protocol $server_protocol $request_method $request_uri';\n" +
           "  access_log " + dir() + "/access.log front;\n" + "  client_body_temp_path " + dir() + "/body;\n" +
           "  proxy_temp_path " + dir() + "/proxy;\n" + servers + "}\n";
  }

  // Returns a reference into `fronts`, which is not resized after SetUp. An unknown name throws,
  // so a misspelt one ends the test with a message instead of testing some other front.
  const TlsFront& front(const std::string& name) const {
    for (const TlsFront& front : fronts) {
      if (front.name == name) return front;
    }
    throw std::logic_error("no front " + name);
  }

  static std::string url(const TlsFront& front) { return "https://localhost:" + std::to_string(front.port); }

  /// Runs the program with the test CA trusted and the sandbox's token, straight to the front
  /// whatever proxy the test process was given.
  RunResult quarnel(const std::vector<std::string>& args) const {
    return runBinary(args, {{"no_proxy", "*"},
                            {"QUARNEL_CONFIG", scratch.configPath()},
                            {"QUARNEL_ADMIN_TOKEN", sandboxToken},
                            {"SSL_CERT_FILE", caFile()}});
  }

  /// The rows of `doctor demo --via-base` through `base`, by name, with the exit code.
  std::map<std::string, std::pair<std::string, std::string>> doctorRows(const std::string& base, bool insecure,
                                                                        int& code) const {
    std::vector<std::string> args = {"--url", base, "--json", "doctor", "demo", "--via-base"};
    if (insecure) args.push_back("--insecure");
    const RunResult r = quarnel(args);
    code = r.code;
    std::map<std::string, std::pair<std::string, std::string>> rows;
    // Parsed whatever the exit code, since a doctor run with failed checks still prints its
    // report. Output that is not JSON throws and so fails the test.
    const Json report = Json::parse(r.out);
    for (const Json& check : report.at("checks")) {
      // Keyed by the check's name, so of two checks with the same name the later one would win.
      rows[check.at("name").get<std::string>()] = {check.at("status"), check.at("detail")};
    }
    return rows;
  }

  /// The access log's lines for requests to `port`: "<TLS version> <HTTP version> <method> <target>".
  std::vector<std::string> served(int port) const {
    // nginx logs a request once it has finished it, which may be just after the client has read the
    // answer and ended: give it a moment to write its line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::string> lines = loggedFor(port);
    // Stops at the first line it sees, or after two seconds with an empty result. It does not wait
    // for further lines, so a test that expects several requests has to allow for that.
    while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = loggedFor(port);
    }
    return lines;
  }

  std::vector<std::string> loggedFor(int port) const {
    std::vector<std::string> lines;
    std::istringstream log(readFile(dir() + "/access.log"));
    // The blank after the port keeps port 4000 from matching a line of port 40001. It is cut off
    // with the port, so "40001 TLSv1.3 HTTP/2.0 GET /x" becomes "TLSv1.3 HTTP/2.0 GET /x".
    const std::string lead = std::to_string(port) + " ";
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with(lead)) lines.push_back(line.substr(lead.size()));
    }
    return lines;
  }

  Cli scratch;
  // Constructed before SetUp runs, so its port is known when the proxy_pass lines are written.
  Sandbox sandbox;
  std::vector<TlsFront> fronts;
  int redirectPort = 0;
  /// A port that speaks HTTP/2 without TLS, and nothing else.
  int plainHttp2Port = 0;
  // Declared last and therefore destroyed first, before the sandbox it forwards to and the scratch
  // directory that holds its files.
  std::unique_ptr<Process> server;
};

TEST_F(NginxFront, APlainPortThatSpeaksOnlyHTTP2IsNamedSo) {
  const std::string base = "http://127.0.0.1:" + std::to_string(plainHttp2Port);
  const RunResult listed = quarnel({"--url", base, "site", "list"});
  EXPECT_EQ(listed.code, 2);
  EXPECT_EQ(listed.err, "quarnel: GET " + base +
                            "/_quarnel/api/v1/sites: the server answered in HTTP/2 frames without TLS, where quarnel "
                            "speaks HTTP/1.1 — use its https:// URL or a port that speaks HTTP/1.1\n  base URL came "
                            "from flag --url\n");
}

TEST_F(NginxFront, AFullChainServesEveryCommandOverHttp2AndBothTlsVersions) {
  // The "full" front offers both versions and is expected to settle on 1.3, the highest that both
  // sides support; the other two pin one version each.
  for (const auto& [name, version] : {std::pair{"full", "TLSv1.3"}, {"tls1.2", "TLSv1.2"}, {"tls1.3", "TLSv1.3"}}) {
    SCOPED_TRACE(name);
    const TlsFront& tls = front(name);
    const RunResult listed = quarnel({"--url", url(tls), "site", "list"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    // The leading newline ties the match to the start of a table row.
    EXPECT_THAT(listed.out, HasSubstr("\ndemo "));
    // Demands exactly one logged request, so this has to come before doctorRows(), which adds its
    // own requests to the log of the "full" front.
    EXPECT_THAT(served(tls.port),
                ::testing::ElementsAre(std::string(version) + " HTTP/2.0 GET /_quarnel/api/v1/sites"));
  }
  int code = -1;
  const auto rows = doctorRows(url(front("full")), false, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows.at("instance reachable").first, "ok");
  EXPECT_EQ(rows.at("gate on demo.localhost").first, "ok") << rows.at("gate on demo.localhost").second;
  EXPECT_EQ(rows.at("gate page renders").first, "ok") << rows.at("gate page renders").second;
  EXPECT_EQ(rows.at("certificate for demo.localhost").first, "ok") << rows.at("certificate for demo.localhost").second;
}

TEST_F(NginxFront, ABadChainIsUnreachableAndWithInsecureFailsTheCertificateRow) {
  // The day the expired certificate ended, in UTC as certificates state it: on 2026-06-10 this
  // gives 2026-06-08.
  const std::string expiredOn = [] {
    const std::time_t when = std::time(nullptr) - 2 * day;
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&when));
    return std::string(date);
  }();
  const std::map<std::string, std::string> certificateRow = {
      {"without intermediate",
       "not trusted: unknown issuer \"quarnel test intermediate\" — the server did not send its intermediate "
       "certificate, or the issuer is not a trusted CA"},
      {"expired", "expired " + expiredOn},
      {"self-signed", "not trusted: self-signed certificate"},
  };
  for (const auto& [name, detail] : certificateRow) {
    SCOPED_TRACE(name);
    const std::string base = url(front(name));
    const RunResult listed = quarnel({"--url", base, "site", "list"});
    EXPECT_EQ(listed.code, 2);
    EXPECT_THAT(listed.err, StartsWith("quarnel: GET " + base + "/_quarnel/api/v1/sites: "));

    int code = -1;
    const auto refused = doctorRows(base, false, code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(refused.at("instance reachable").first, "fail");
    EXPECT_THAT(refused.at("instance reachable").second, StartsWith(base + "/healthz unreachable: "));

    // --insecure lets the connection through, so the instance and gate rows pass, but the
    // certificate is still judged. Its row fails with the precise reason, and the exit code stays
    // 3.
    const auto insecure = doctorRows(base, true, code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(insecure.at("instance reachable").first, "ok");
    EXPECT_EQ(insecure.at("gate on demo.localhost").first, "ok");
    EXPECT_EQ(insecure.at("certificate for demo.localhost"), (std::pair<std::string, std::string>("fail", detail)));
  }
}

TEST_F(NginxFront, AnInstanceUnderASubPathIsServedThere) {
  const std::string base = url(front("full")) + "/gw";
  const RunResult set = quarnel({"--url", base, "site", "set", "demo", "theme.locale=da"});
  EXPECT_EQ(set.code, 0) << set.err;
  const RunResult got = quarnel({"--url", base, "--json", "site", "get", "demo"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(Json::parse(got.out)["theme"]["locale"], "da");
  int code = -1;
  const auto rows = doctorRows(base, false, code);
  EXPECT_EQ(rows.at("instance reachable").first, "ok");
  EXPECT_THAT(rows.at("instance reachable").second, StartsWith(base + " reports version "));
  // The log holds the target as the client sent it, before nginx removed the prefix, so /gw is
  // visible here. Contains is used because other requests went through the same front.
  EXPECT_THAT(served(front("full").port), ::testing::Contains(HasSubstr("PUT /gw/_quarnel/api/v1/sites/demo")));
}

// Depends on writes never following a 301, 302 or 303.
TEST_F(NginxFront, ARedirectingFrontRefusesEveryWriteAndChangesNothing) {
  // State is read from the sandbox itself, since reads through the redirecting front would depend
  // on the behaviour under test.
  const std::string direct = sandbox.url();
  // Joins the JSON output of five reads into one string. Between them they cover what the writes
  // below aim at: the site's settings, its pins, links and ticket T-104, and the list of sites.
  auto state = [&] {
    std::string all;
    for (const std::vector<std::string>& read : {std::vector<std::string>{"site", "get", "demo"},
                                                 {"pin", "list", "demo"},
                                                 {"link", "list", "demo"},
                                                 {"ticket", "show", "demo", "T-104"},
                                                 {"site", "list"}}) {
      std::vector<std::string> args = {"--url", direct, "--json"};
      args.insert(args.end(), read.begin(), read.end());
      all += quarnel(args).out;
    }
    return all;
  };
  const std::string before = state();
  const std::string base = "http://localhost:" + std::to_string(redirectPort);
  const std::vector<std::vector<std::string>> writes = {
      {"site", "set", "demo", "theme.locale=da"},
      {"ticket", "patch", "demo", "T-104", "--status", "done"},
      {"pin", "create", "demo", "--label", "x"},
      {"link", "create", "demo", "--label", "x"},
      {"pin", "revoke", "demo", "K7MPQ2"},
      {"link", "rm", "demo", "lnk_7f3k2m9q4d"},
      {"site", "add", "fresh", "--host", "fresh.localhost", "--upstream", "web:80"},
      {"site", "rm", "demo", "--yes"},
  };
  for (const std::vector<std::string>& write : writes) {
    SCOPED_TRACE(::testing::PrintToString(write));
    std::vector<std::string> args = {"--url", base};
    args.insert(args.end(), write.begin(), write.end());
    const RunResult r = quarnel(args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_THAT(r.err, HasSubstr("301"));
    // Checks the redirect's target up to the path that the writes have in common; what follows
    // differs from command to command.
    EXPECT_THAT(r.err, HasSubstr("https://localhost:" + std::to_string(fronts[0].port) + "/_quarnel/api/v1/sites"));
  }
  // Compared once after all the writes, so a change made by any one of them would show.
  EXPECT_EQ(state(), before);
}

// Depends on error answers that are HTML pages reading as such.
TEST_F(NginxFront, AStoppedInstanceBehindTheFrontReadsAsTheFrontsPage) {
  // Stopped only now, with nginx already running: the front still accepts the connection and
  // answers with its own 502 page, as nothing listens behind it.
  sandbox.stop(15);
  const RunResult r = quarnel({"--url", url(front("full")), "site", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, StartsWith("quarnel: 502 bad gateway — 502 Bad Gateway (an HTML page — probably from a proxy "
                                "or server in front of the instance)\n"));
  // No markup from the HTML page may leak into the message.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("<")));
}

}  // namespace
}  // namespace quarnel::testing
