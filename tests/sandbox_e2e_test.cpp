// The built program against the built quarnel-sandbox: a site's whole lifecycle as an operator runs
// it, and the sandbox's refusals and public side as a client meets them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace quarnel {
namespace {

using testing::runBinary;
using testing::RunResult;
using testing::Sandbox;
using testing::sandboxToken;

/// Runs the built client against one sandbox, with a scratch configuration.
class SandboxE2eRun : public ::testing::Test {
 protected:
  // Each call is a separate run of the client, so what one command leaves for the next lives in
  // the sandbox or at the scratch configuration path.
  RunResult quarnel(const std::vector<std::string>& args) const {
    return runBinary(args, {{"QUARNEL_CONFIG", scratch.configPath()},
                            {"QUARNEL_URL", sandbox.url()},
                            {"QUARNEL_ADMIN_TOKEN", sandboxToken},
                            {"QUARNEL_PREFIX", "/_quarnel"}});
  }

  /// Runs a command that must succeed and returns what it printed.
  std::string ok(const std::vector<std::string>& args) const {
    // A failure is recorded without ending the test, because the fatal ASSERT macros cannot be
    // used in a function that returns a value. The message reads args[0], so args must not be
    // empty.
    const RunResult r = quarnel(args);
    EXPECT_EQ(r.code, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.err;
    return r.out;
  }

  // GoogleTest builds a new fixture for every test, so each one starts with its own sandbox and
  // sees no sites changed by another.
  Sandbox sandbox;
  testing::Cli scratch;
};

// Returns the first line that begins with `start`, without its newline, or an empty string. The
// search needs a newline before the line, so the very first line of `text` is not found unless the
// caller puts "\n" in front. For "a\nid 7\n" and "id", `at` is 1 and the next newline is at 6, so
// 4 characters from position 2 give "id 7". A last line without a newline is still returned whole,
// as substr stops at the end of the text.
std::string lineStartingWith(const std::string& text, const std::string& start) {
  const size_t at = text.find("\n" + start);
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// `doctor --all` opens a connection for each of its workers at once: the sandbox takes them all, where
// a short listen queue would drop their first packets, which the system resends only a second later.
TEST_F(SandboxE2eRun, TakesManyConnectionsAtOnce) {
  constexpr int clients = 64;
  // Atomic because the threads increment it concurrently.
  std::atomic<int> answered = 0;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      // One client per thread, so that every request opens a connection of its own.
      httplib::Client client("127.0.0.1", sandbox.port());
      const httplib::Result result = client.Get("/healthz");
      if (result && result->status == 200) ++answered;
    });
  }
  // Joining comes before the checks: the threads refer to local variables, and the count is final
  // only when all have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, clients);
  // The limit lies just under the one second of a resend, so a single dropped first packet is
  // enough to fail. The time includes starting and joining the threads.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

// The steps build on one another: the probes, audit events and logged requests checked later come
// from commands run earlier, and deletion has to come last.
TEST_F(SandboxE2eRun, SiteLifecycle) {
  EXPECT_EQ(ok({"site", "add", "e2e", "--host", "e2e.localhost", "--upstream", "e2e-web:8080"}),
            "created e2e\nhosts      e2e.localhost\nupstream   http://e2e-web:8080\n"
            "access     pin, staff-sso, share-links\nstate      live\nexpiresAt  -\n");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The other prefix checks here work the same way.
  EXPECT_EQ(ok({"site", "set", "e2e", "widget.enabled=on", "theme.locale=da", "requestLog.enabled=true"})
                .rfind("updated e2e\n", 0),
            0u);
  // Reads the record back as JSON to see what was stored: the argument "on" has become the boolean
  // true.
  const auto record = nlohmann::json::parse(ok({"--json", "site", "get", "e2e"}));
  EXPECT_EQ(record["widget"]["enabled"], true);
  EXPECT_EQ(record["theme"]["locale"], "da");

  EXPECT_EQ(ok({"pin", "create", "e2e", "--label", "Reviewer", "--code", "XKCD2346"}),
            "code       XKCD2346\nlabel      Reviewer\nexpiresAt  -\n");
  // The newline put in front lets the search match even if the PIN stands on the first line.
  EXPECT_NE(lineStartingWith("\n" + ok({"pin", "list", "e2e"}), "XKCD2346").find("usable"), std::string::npos);
  EXPECT_EQ(ok({"pin", "revoke", "e2e", "XKCD2346"}), "revoked XKCD2346 on e2e\n");
  EXPECT_NE(lineStartingWith("\n" + ok({"pin", "list", "e2e"}), "XKCD2346").find("revoked"), std::string::npos);

  const std::string created = ok({"link", "create", "e2e", "--label", "Press", "--single-use"});
  // Values start at column 11, after the longest label, expiresAt, and two spaces. If no id line
  // was printed, substr throws on the empty string and the test fails here.
  const std::string id = lineStartingWith("\n" + created, "id ").substr(11);
  // The link must carry the site's own hostname with the sandbox's port. Its expiry value varies
  // from run to run, so the match ends at "exp=".
  EXPECT_NE(created.find("singleUse  yes\n\nhttp://e2e.localhost:" + std::to_string(sandbox.port()) +
                         "/_quarnel/share/" + id + "?exp="),
            std::string::npos)
      << created;
  EXPECT_EQ(ok({"link", "rm", "e2e", id}), "revoked " + id + " on e2e\n");
  EXPECT_NE(lineStartingWith("\n" + ok({"link", "list", "e2e"}), id).find("revoked"), std::string::npos);

  // Uses the demo site, which a sandbox holds without a seed being given. The time after updatedAt
  // is left open, and one patch of two fields must show as a single edit.
  const std::string patched = ok({"ticket", "patch", "demo", "T-104", "--status", "done", "--title", "Shorter"});
  EXPECT_EQ(patched.rfind("id         T-104\nstatus     done\ntitle      Shorter\nupdatedAt  ", 0), 0u) << patched;
  EXPECT_NE(ok({"ticket", "show", "demo", "T-104"}).find("\nedits (1)\n"), std::string::npos);

  // ok() also demands exit code 0, so the PIN warning checked below must not make doctor fail. The
  // one PIN created in this test has been revoked by now.
  const std::string doctor = ok({"doctor", "e2e", "--via-base"});
  // Only the start and end of the line are compared, which leaves the text between them free. If
  // the line is absent, the empty string fails the check and the whole output is shown.
  const std::string probe = lineStartingWith(doctor, "ok    gate on e2e.localhost ");
  EXPECT_TRUE(probe.ends_with("  302 → /_quarnel/gate?return=/")) << doctor;
  EXPECT_NE(doctor.find("warn  usable PIN"), std::string::npos) << doctor;
  EXPECT_NE(doctor.find("\ne2e looks healthy on " + sandbox.url() + "\n"), std::string::npos) << doctor;

  const std::string audit = ok({"audit", "e2e"});
  for (const char* event : {"pin.created", "pin.revoked", "link.created", "link.revoked"}) {
    EXPECT_NE(audit.find(event), std::string::npos) << event << "\n" << audit;
  }
  const std::string requests = ok({"requests", "e2e"});
  // "20" picks the first line that starts with a year and so passes over the heading. The entry
  // sought has the form of doctor's gate probe above: a GET of / answered with 302.
  EXPECT_NE(lineStartingWith(requests, "20").find("302     GET     /     127.0.0.1  gate"), std::string::npos)
      << requests;
  const std::string stats = ok({"stats", "demo", "--top", "2"});
  EXPECT_NE(stats.find("\nVIEWS           1284\n"), std::string::npos) << stats;
  // The blank line right after the second path is part of the match, so --top 2 must print two
  // rows and no third.
  EXPECT_NE(stats.find("\nPATH                   VIEWS\n/                      512\n/products/linen-shirt  198\n\n"),
            std::string::npos)
      << stats;
  // The newline after W3 makes it the last column: a table for four weeks that went on to W4 would
  // not match here.
  EXPECT_NE(ok({"stats", "demo", "--cohorts", "--weeks", "4"}).find(" W3\n"), std::string::npos);

  EXPECT_EQ(ok({"site", "rm", "e2e", "--yes"}), "deleted e2e\n");
  // Calls quarnel() directly because this command has to fail, and ok() would record that as an
  // error.
  const RunResult gone = quarnel({"site", "get", "e2e"});
  EXPECT_EQ(gone.code, 2);
  EXPECT_EQ(gone.err.rfind("quarnel: 404 not found — ", 0), 0u) << gone.err;
}

TEST_F(SandboxE2eRun, RefusalsReachTheOperatorWorded) {
  const RunResult incomplete = quarnel({"site", "set", "demo", "upstream.port=70000"});
  EXPECT_EQ(incomplete.code, 2);
  EXPECT_NE(incomplete.err.find("\n  field: upstream.port: must be between 1 and 65535\n"), std::string::npos)
      << incomplete.err;

  // The hostname differs from the stored one only in case, so the conflict shows that hosts are
  // compared without regard to case. The message repeats the spelling the operator typed.
  const RunResult taken = quarnel({"site", "add", "copy", "--host", "DEMO.localhost", "--upstream", "copy:80"});
  EXPECT_EQ(taken.code, 2);
  EXPECT_EQ(taken.err.rfind("quarnel: 409 conflict — host \"DEMO.localhost\" is already served by site \"demo\"\n", 0),
            0u)
      << taken.err;

  // Goes round quarnel(), which would supply the valid token. A wrong token is reported as 403,
  // whereas a request with no token at all gets 401 in the API test below.
  const RunResult unknown = runBinary(
      {"site", "list"},
      {{"QUARNEL_CONFIG", scratch.configPath()}, {"QUARNEL_URL", sandbox.url()}, {"QUARNEL_ADMIN_TOKEN", "wrong"}});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err.rfind("quarnel: 403 forbidden — the instance rejected the admin credential\n", 0), 0u)
      << unknown.err;
}

TEST(SandboxE2eApi, ValidatesWhatItIsSent) {
  Sandbox sandbox;
  httplib::Client client(sandbox.url());
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + sandboxToken}};

  // An empty record lacks both hosts and upstream, and both must be reported in one answer.
  // "upstream.host" is a single key with a dot in it, not a nested object.
  const auto bare = client.Put("/_quarnel/api/v1/sites/fresh", bearer, "{}", "application/json");
  // The result is empty when no answer arrived, so it has to be checked before it is dereferenced.
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 400);
  const auto errors = nlohmann::json::parse(bare->body)["errors"];
  EXPECT_TRUE(errors.contains("hosts")) << bare->body;
  EXPECT_TRUE(errors.contains("upstream.host")) << bare->body;

  const auto clash =
      client.Put("/_quarnel/api/v1/sites/fresh", bearer,
                 R"({"hosts": ["demo.localhost"], "upstream": {"host": "web", "port": 80}})", "application/json");
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->status, 409);
  // The conflict names both the hostname and the site that holds it, which lets a client word its
  // own message.
  const auto conflict = nlohmann::json::parse(clash->body);
  EXPECT_EQ(conflict["host"], "demo.localhost");
  EXPECT_EQ(conflict["slug"], "demo");

  const auto anonymous = client.Get("/_quarnel/api/v1/sites");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST(SandboxE2eApi, PublicSideFollowsTheHost) {
  Sandbox sandbox;
  httplib::Client client(sandbox.url());
  // The last two entries are one hostname in Unicode and in its ASCII form, and both must reach
  // the same site. A hostname that belongs to no site gives 404.
  const std::map<std::string, int> expected = {{"demo.localhost", 302},          {"handbook.localhost", 200},
                                               {"spring.localhost", 503},        {"atlas.localhost", 503},
                                               {"nobody.localhost", 404},        {"håndbog.localhost", 200},
                                               {"xn--hndbog-iua.localhost", 200}};
  for (const auto& [host, status] : expected) {
    const auto answer = client.Get("/", {{"Host", host}});
    ASSERT_TRUE(answer) << host;
    EXPECT_EQ(answer->status, status) << host;
  }
  // httplib does not follow redirects by default, so the 302 stays visible and its Location is
  // requested by hand. The Host header must be repeated, since the connection itself goes to the
  // sandbox's own address.
  const auto gated = client.Get("/", {{"Host", "demo.localhost"}});
  EXPECT_EQ(gated->get_header_value("Location").rfind("/_quarnel/gate?", 0), 0u);
  const auto gate = client.Get(gated->get_header_value("Location"), {{"Host", "demo.localhost"}});
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->status, 200);
  EXPECT_NE(gate->body.find("<form"), std::string::npos);
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(nlohmann::json::parse(health->body)["status"], "ok");
}

// A server that writes an answer's headers and body apart, with Nagle's algorithm on, holds the body
// back until the client acknowledges the headers, which a client delays by about 40 ms: every request
// on a reused connection would wait that long.
TEST(SandboxE2eApi, AnswersOnAReusedConnectionWithoutWaiting) {
  Sandbox sandbox;
  httplib::Client client(sandbox.url());
  client.set_keep_alive(true);
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + sandboxToken}};
  // Opens the connection before timing starts, so the samples below measure only requests on a
  // connection already in use.
  ASSERT_TRUE(client.Get("/_quarnel/api/v1/sites", bearer));
  std::vector<std::chrono::steady_clock::duration> took;
  for (int i = 0; i < 15; ++i) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Get("/_quarnel/api/v1/sites", bearer));
    took.push_back(std::chrono::steady_clock::now() - started);
  }
  std::sort(took.begin(), took.end());
  // Element 7 of the 15 sorted samples is the median. Up to seven slow answers on a busy machine
  // are tolerated, while a 40 ms wait on every request would push it past 20 ms.
  EXPECT_LT(took[took.size() / 2], std::chrono::milliseconds(20));
}

TEST(SandboxE2eProcess, StopsCleanlyOnInterruptOrTermination) {
  for (const int signal : {SIGINT, SIGTERM}) {
    // Each signal needs a sandbox of its own, as the one before has been stopped. The health
    // request shows that it is serving when the signal arrives.
    Sandbox sandbox;
    httplib::Client client(sandbox.url());
    ASSERT_TRUE(client.Get("/healthz"));
    EXPECT_EQ(sandbox.stop(signal), 0) << signal;
  }
}

/// The processor time, user and system, that process `pid` has used so far.
double processorSeconds(pid_t pid) {
  const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name, field 2, stands in parentheses and may itself hold spaces or a ')'. Reading
  // therefore starts two characters after the last ')', at field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stoll(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A seed of `count` sites named site-00000, site-00001, …, each served on two hostnames.
std::string seedOfSites(int count) {
  nlohmann::json sites = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Padding to five digits makes the names sort in numeric order, so for 10,000 sites the last
    // one is site-09999.
    const std::string slug = fmt::format("site-{:05d}", i);
    sites.push_back({{"record",
                      {{"slug", slug},
                       {"hosts", {slug + ".localhost", "www." + slug + ".localhost"}},
                       {"upstream", {{"host", slug + "-web"}, {"port", 8080}}}}}});
  }
  return nlohmann::json{{"sites", sites}}.dump();
}

#ifdef __SANITIZE_ADDRESS__
constexpr double loadSecondsAtMost = 30.0;  // the sanitizers slow the sandbox down more than tenfold
#else
// Processor seconds, not elapsed time. Against the 0.6 s noted below this leaves roughly eightfold
// room, and the sanitizer limit leaves more than threefold over 8 s.
constexpr double loadSecondsAtMost = 5.0;
#endif

// Each site's hostnames were once checked against every other site's, so a seed of 10,000 sites took
// minutes to load; sites are now found by slug and by hostname through indexes, which must stay right
// as sites are added, moved to other hostnames and deleted.
TEST(SandboxE2eSeed, LoadsTenThousandSitesInSecondsAndKeepsItsIndexesRight) {
  testing::Cli scratch;
  const std::string seed = scratch.dir() + "/large.json";
  // The seed must be written before the sandbox starts, because it is handed over as a path on the
  // command line.
  testing::writeFile(seed, seedOfSites(10000));
  Sandbox sandbox({"--seed", seed});
  // The processor time the sandbox took to load it, which the machine's load does not stretch (it took
  // 0.6 s here, 8 s in the sanitizer build, and minutes when each site was checked against every other).
  EXPECT_LT(processorSeconds(sandbox.pid()), loadSecondsAtMost);

  httplib::Client client(sandbox.url());
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + sandboxToken}};
  const std::string sites = "/_quarnel/api/v1/sites";
  // Gives -1 when no answer came, which equals no HTTP status, so the comparison fails instead of
  // an empty result being dereferenced.
  const auto publicStatus = [&](const std::string& host) {
    const auto answer = client.Get("/", {{"Host", host}});
    return answer ? answer->status : -1;
  };
  // Creates the site, or replaces it when the slug exists: the checks below expect 201 for the
  // first and 200 for the second.
  const auto put = [&](const std::string& slug, const std::string& host) {
    const nlohmann::json record = {{"hosts", {host}}, {"upstream", {{"host", "web"}, {"port", 80}}}};
    return client.Put(sites + "/" + slug, bearer, record.dump(), "application/json");
  };

  // Looks up the last seeded site by slug and then by its second hostname in mixed case, so both
  // indexes are tried at the far end of the seed.
  const auto last = client.Get(sites + "/site-09999", bearer);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(publicStatus("WWW.Site-09999.localhost"), 302);

  const auto clash = put("newcomer", "Site-05000.LOCALHOST");
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->status, 409);
  EXPECT_EQ(nlohmann::json::parse(clash->body)["slug"], "site-05000");

  // Replacing the record must drop the old hostname from the index as well as add the new one, or
  // the old name would still reach the site.
  const auto moved = put("site-05000", "moved.localhost");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200) << moved->body;
  EXPECT_EQ(publicStatus("site-05000.localhost"), 404);
  EXPECT_EQ(publicStatus("moved.localhost"), 302);
  // The freed hostname can now go to another site. The 201 also shows that the refused attempt
  // above left no newcomer behind.
  const auto taken = put("newcomer", "site-05000.localhost");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 201) << taken->body;

  const auto removed = client.Delete(sites + "/site-09999", bearer);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  // Asks for the www name, so a deletion that cleared only the first hostname from the index would
  // be noticed.
  EXPECT_EQ(publicStatus("www.site-09999.localhost"), 404);
  const auto gone = client.Get(sites + "/site-09999", bearer);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  const auto listed = client.Get(sites, bearer);
  ASSERT_TRUE(listed);
  const auto list = nlohmann::json::parse(listed->body);
  // The count is 10,000 seeded, one added and one deleted. It is asserted because the positions
  // read below must exist.
  ASSERT_EQ(list.size(), 10000u);
  EXPECT_EQ(list[0]["slug"], "site-00000");
  // A replaced site keeps its place in the list. The newcomer stands at the end although its slug
  // sorts before "site-", so the list follows the order of adding, not the alphabet.
  EXPECT_EQ(list[5000]["hosts"], nlohmann::json({"moved.localhost"}));
  EXPECT_EQ(list[9998]["slug"], "site-09998");
  EXPECT_EQ(list[9999]["slug"], "newcomer");
}

// A second sandbox started on the port of a running one must not share it: with SO_REUSEPORT the kernel
// would hand each new connection to either, and an operator's commands would reach two instances in turn.
TEST(SandboxE2eProcess, RefusesAPortAlreadyInUse) {
  Sandbox first;
  testing::Cli scratch;
  const std::string log = scratch.dir() + "/second.log";
  testing::Process second({testing::built::sandboxBinary, "--port", std::to_string(first.port())}, log);
  // No exit code within ten seconds means that the second process is still running, which is the
  // failure looked for here.
  const std::optional<int> code = second.waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(code) << "a second sandbox is serving the port of the first";
  EXPECT_EQ(*code, 1);
  // The whole log is compared, so the second sandbox may not write anything else, such as a
  // message that it is ready.
  EXPECT_EQ(testing::readFile(log), "quarnel-sandbox: cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                                        ": address already in use\n");
  // The first sandbox must go on serving after the second one's failed attempt.
  httplib::Client client(first.url());
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST(SandboxE2eTls, ClientTrustsTheWrittenCertificate) {
  testing::Cli scratch;
  const std::string certificate = scratch.dir() + "/sandbox.pem";
  Sandbox sandbox({"--tls", "--cert-out", certificate});
  ASSERT_EQ(sandbox.url().rfind("https://127.0.0.1:", 0), 0u);
  // SSL_CERT_FILE is the variable from which OpenSSL takes its file of trusted certificates. Here
  // it names the certificate the sandbox has just written.
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", scratch.configPath()},
                                                  {"QUARNEL_URL", sandbox.url()},
                                                  {"QUARNEL_ADMIN_TOKEN", sandboxToken},
                                                  {"SSL_CERT_FILE", certificate}};
  const RunResult doctor = runBinary({"doctor", "demo", "--via-base"}, env);
  EXPECT_EQ(doctor.code, 0) << doctor.out << doctor.err;
  EXPECT_NE(doctor.out.find("\nok    certificate for demo.localhost          quarnel-sandbox until "),
            std::string::npos)
      << doctor.out;

  // The handbook site has a hostname outside ASCII, so this run checks that the certificate is
  // accepted for such a name too.
  const RunResult handbook = runBinary({"doctor", "handbook", "--via-base"}, env);
  EXPECT_EQ(handbook.code, 0) << handbook.out << handbook.err;
  const std::string judged = lineStartingWith(handbook.out, "ok    certificate for håndbog.localhost ");
  EXPECT_NE(judged.find("  quarnel-sandbox until "), std::string::npos) << handbook.out;
}

// Sites as code: what one instance exports, another empty one is made from, field for field, and
// the same file applied again, to either, changes nothing.
TEST_F(SandboxE2eRun, SitesExportedFromOneInstanceAreRecreatedOnAnother) {
  const std::string exported = ok({"site", "export"});
  const std::string file = scratch.dir() + "/sites.json";
  testing::writeFile(file, exported);
  EXPECT_EQ(ok({"site", "apply", file}), "no changes\n");

  const std::string emptySeed = scratch.dir() + "/empty.json";
  // An explicit empty list is needed, because a sandbox started without a seed already has sites
  // such as demo.
  testing::writeFile(emptySeed, R"({"sites": []})");
  Sandbox empty({"--seed", emptySeed});
  const auto onEmpty = [&](const std::vector<std::string>& args) {
    return runBinary(args, {{"QUARNEL_CONFIG", scratch.configPath()},
                            {"QUARNEL_URL", empty.url()},
                            {"QUARNEL_ADMIN_TOKEN", sandboxToken}});
  };
  const RunResult applied = onEmpty({"site", "apply", file});
  EXPECT_EQ(applied.code, 0) << applied.err;
  std::string added;
  const auto document = nlohmann::json::parse(exported);
  // The expected output is built from the exported document, one line per site in the document's
  // order, so it stays right when the default sites change.
  for (const auto& site : document["sites"]) added += "added " + site["slug"].get<std::string>() + "\n";
  EXPECT_EQ(applied.out, added);
  EXPECT_EQ(onEmpty({"site", "apply", file}).out, "no changes\n");
  // Compared as text, so the order of sites and fields and the layout must match too, not just the
  // values.
  EXPECT_EQ(onEmpty({"site", "export"}).out, exported);
}

TEST_F(SandboxE2eRun, AnInternationalisedHostnameIsStoredAsGivenAndProbedInItsASCIIForm) {
  EXPECT_EQ(ok({"site", "add", "bog", "--host", "bøger.localhost", "--upstream", "bog-web:8080"})
                .rfind("created bog\nhosts      bøger.localhost\n", 0),
            0u);
  // Takes the output without judging the exit code, as only the two gate lines matter here.
  const std::string doctor = quarnel({"doctor", "bog", "--via-base"}).out;
  const std::string probe = lineStartingWith(doctor, "ok    gate on bøger.localhost ");
  EXPECT_TRUE(probe.ends_with("  302 → /_quarnel/gate?return=/")) << doctor;
  EXPECT_NE(doctor.find("\nok    gate page renders "), std::string::npos) << doctor;

  // The same name with a hyphen in front must be refused: allowing letters outside ASCII does not
  // lift the other rules for a hostname.
  const RunResult refused = quarnel({"site", "add", "bad", "--host", "-bøger.localhost", "--upstream", "web:80"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("is not a hostname"), std::string::npos) << refused.err;
}

// The client waits for a site whose upstream starts late and follows the traffic the sandbox makes:
// every entry of the traffic once, none skipped, one JSON object per line.
TEST(SandboxE2eLive, WaitsForAStartingSiteAndFollowsItsTraffic) {
  testing::Cli scratch;
  Sandbox sandbox({"--traffic", "demo=50", "--starting", "demo=3"});
  const std::map<std::string, std::string> env = {
      {"QUARNEL_CONFIG", scratch.configPath()}, {"QUARNEL_URL", sandbox.url()}, {"QUARNEL_ADMIN_TOKEN", sandboxToken}};

  const RunResult doctor = runBinary({"doctor", "demo", "--via-base", "--wait", "30s"}, env);
  EXPECT_EQ(doctor.code, 0) << doctor.out << doctor.err;
  // Proves that doctor met the site while it was not yet up. Without this line the run could pass
  // without having waited at all.
  EXPECT_NE(doctor.err.find("still failing: gate on demo.localhost — "), std::string::npos) << doctor.err;
  EXPECT_NE(doctor.out.find("\ndemo looks healthy on "), std::string::npos) << doctor.out;

  // --for makes the follow end by itself. At about 50 entries a second, a limit of 5000 covers
  // some 100 seconds, ample for what was logged before the follow began.
  const RunResult follow = runBinary({"requests", "demo", "--follow", "--for", "3s", "--limit", "5000", "--json"}, env);
  EXPECT_EQ(follow.code, 0) << follow.err;
  EXPECT_EQ(follow.err, "");
  std::vector<long long> counts;
  // Group 2 is the number that ends a generated path: "/12" and "/products/12" both give 12. The
  // whole path must match, so other requests, such as a probe of "/", are left out.
  const std::regex traffic(R"(/([a-z./]+/)?([0-9]+))");
  // Takes one line per round, with `end` set in the condition itself. Text after the last newline
  // is not parsed.
  for (size_t start = 0, end; (end = follow.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const nlohmann::json entry = nlohmann::json::parse(follow.out.substr(start, end - start));
    std::smatch match;
    // The path needs a named string, because the match keeps iterators into it and regex_match
    // does not accept a temporary.
    const std::string path = entry["path"];
    if (std::regex_match(path, match, traffic)) counts.push_back(std::stoll(match[2]));
  }
  ASSERT_GT(counts.size(), 100u);  // about 50 a second for at least 5 seconds
  // Each number must be one more than the last: 7, 8, 10 shows a skipped entry and 7, 8, 8 a
  // repeated one. The size check above keeps an empty list from passing unnoticed.
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1) << i;
}

}  // namespace
}  // namespace quarnel
