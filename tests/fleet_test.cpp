// `doctor --all` through run() and the built binary: the arguments, the report of every site in
// both forms, a site that hangs while the others finish, the progress line and colour on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/command_fixture.h"
#include "support/screen.h"
#include "support/terminal_run.h"

namespace quarnel::testing {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A plain C string, so each path built from it starts with std::string(api): two char pointers
// cannot be joined with +.
constexpr const char* api = "/_quarnel/api/v1";

/// A gated site behind share links, sound in every record check, with the hostnames given.
Json gatedSite(const std::string& slug, const std::vector<std::string>& hosts) {
  // The defaults pass the record checks, so a test breaks one row by changing one field: an empty
  // hosts list fails the hosts row, and both injection flags set to false fail the crawler policy
  // row. The empty displayName is filled in below.
  Json site = Json::parse(R"({
    "displayName": "", "upstream": {"host": "web", "port": 3000},
    "access": {"shareLinksEnabled": true}, "injection": {"noIndex": true, "blockCrawlerUserAgents": true},
    "enabled": true
  })");
  site["slug"] = slug;
  site["displayName"] = "Preview of " + slug;
  site["hosts"] = hosts;
  return site;
}

/// beta: gated by share links and by magic links with an empty allowlist, which warns.
Json betaSite() {
  // A warning is not a problem: the table shows this site as 1 warning(s) with no first problem,
  // the site gets no section of its own in the text report, and alone it leaves the exit code at
  // 0.
  Json beta = gatedSite("beta", {"beta.example.test"});
  beta["access"]["magicLinkEnabled"] = true;
  return beta;
}

/// `text` without its colour escapes.
std::string withoutColour(std::string text) {
  // Each round removes one escape, from its \x1b[ up to and including the next 'm'; in
  // "\x1b[32mok" the 'm' is at index 4, so five bytes go and "ok" stays. Every escape in `text`
  // must therefore end in 'm', as colour escapes do.
  for (size_t at; (at = text.find("\x1b[")) != std::string::npos;) text.erase(at, text.find('m', at) - at + 1);
  return text;
}

/// `doctor --all` against an instance that each test scripts with exactly the answers its run asks for.
class Fleet : public CommandTest {
 protected:
  /// Scripts the health endpoint, which every run asks first.
  void serveHealth() { ti.on("GET", "/healthz", Reply::json(R"({"status":"ok","version":"1.4.2"})")); }

  /// Scripts the records of the sites alpha (sound), broken (no hostname), beta (a warning) and
  /// unreadable (its record answers 500, which ends its checklist).
  void serveFourSites() {
    serve({gatedSite("alpha", {"alpha.example.test"}), gatedSite("broken", {}), betaSite()});
    // This site stays out of serve() because its checklist ends at the record: no audit log is
    // asked for, so none is scripted.
    ti.on("GET", std::string(api) + "/sites/unreadable",
          Reply::text("database on fire and the backups on the same disk", 500));
  }

  /// Scripts an instance listing the four sites of serveFourSites, in that order.
  void serveFleet() {
    serveHealth();
    serveFourSites();
    list({"alpha", "broken", "beta", "unreadable"});
  }

  /// Serves the records of `sites` and their audit logs.
  void serve(const std::vector<Json>& sites) {
    for (const Json& site : sites) {
      // `slug` must be present in each record, as at() throws without it.
      const std::string path = std::string(api) + "/sites/" + site.at("slug").get<std::string>();
      ti.on("GET", path, Reply::json(site.dump()));
      // The query is part of the scripted path, so the limit here has to match the request
      // exactly. An empty log still counts as readable.
      ti.on("GET", path + "/audit?limit=1", Reply::json("[]"));
    }
  }

  /// Makes the site list name `slugs`, in this order.
  void list(const std::vector<std::string>& slugs) {
    // Starting from an explicit array makes an empty `slugs` dump as [] and not as null, which
    // would be a different answer from an instance without sites.
    Json listed = Json::array();
    // The hosts are left empty even for sites that have some. The report still finds alpha's hosts
    // sound, which shows that the checks work from each site's record and not from its list entry.
    for (const std::string& slug : slugs) listed.push_back({{"slug", slug}, {"hosts", Json::array()}});
    ti.on("GET", std::string(api) + "/sites", Reply::json(listed.dump()));
  }

  // `args` is taken by value because the command word is inserted into it; the caller's flags
  // follow in their own order.
  RunResult doctor(std::vector<std::string> args) const {
    args.insert(args.begin(), "doctor");
    return run(args);
  }
};

// No endpoint is scripted here, not even the health endpoint that the other tests need first.
TEST_F(Fleet, UsageErrorsComeBeforeAnyRequest) {
  const std::string allUsage = "doctor --all [--via-base] [--no-probe] [--jobs N]";
  // The cases cover both sides of the range 1 to 256. 9223372036854775807 is the largest signed
  // 64-bit value, so it still parses and meets the upper limit, while "many" fails in parsing.
  // --all=false counts as no --all at all: --jobs is then refused, and a missing slug brings the
  // single-site usage text.
  expectUsageErrors({
      {{"doctor", "demo", "--all"}, allUsage},
      {{"doctor", "--all", "demo", "other"}, allUsage},
      {{"doctor", "--all", "--jobs", "0"}, "--jobs must be at least 1"},
      {{"doctor", "--all", "--jobs=-3"}, "--jobs must be at least 1"},
      {{"doctor", "--all", "--jobs", "257"}, "--jobs must be at most 256"},
      {{"doctor", "--all", "--jobs", "1000000"}, "--jobs must be at most 256"},
      {{"doctor", "--all", "--jobs", "9223372036854775807"}, "--jobs must be at most 256"},
      {{"doctor", "demo", "--jobs", "4"}, "--jobs needs --all"},
      {{"doctor", "--jobs", "4"}, "--jobs needs --all"},
      {{"doctor", "--all=false", "--jobs", "4"}, "--jobs needs --all"},
      {{"doctor", "--all=false"}, "doctor <slug> [--via-base] [--no-probe]"},
      {{"doctor", "--all=true", "demo"}, allUsage},
      {{"doctor", "--all", "--jobs", "many"}, "invalid value \"many\" for flag -jobs: parse error"},
      {{"doctor"}, "doctor <slug> [--via-base] [--no-probe]"},
  });
}

TEST_F(Fleet, ReportsTheInstanceOnceThenEverySiteInTheListsOrder) {
  serveFleet();
  // Without probes the run asks nothing of the public hostnames, so the gate check becomes a fixed
  // skip row and the whole text can be compared.
  const RunResult r = doctor({"--all", "--no-probe"});

  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  const std::string url = ti.url();
  // The summary table cuts its last column to 60 columns: "site record: " takes 13, the status
  // text 25, the dash with its spaces 3, "database on fire a" 18 and the ellipsis 1. The site's
  // own section prints the text whole.
  const std::string unreadable = "500 internal server error — database on fire and the backups on the same disk";
  // Each table sizes its columns by its own rows. The instance's statuses are both "ok", so its
  // heading starts after 4 blanks; a table with a "fail" or "skip" starts after 6. Only broken and
  // unreadable get a section, since alpha and beta have no problems, and the sections keep the
  // list's order.
  EXPECT_EQ(
      r.out,
      "    CHECK               DETAIL\n"
      "ok  instance reachable  " +
          url +
          " reports version 1.4.2\n"
          "ok  admin credential    accepted (source: flag --token)\n"
          "\n"
          "SLUG        RESULT        FIRST PROBLEM\n"
          "alpha       ok            -\n"
          "broken      1 problem(s)  hosts: no hostname — nothing routes to this site\n"
          "beta        1 warning(s)  -\n"
          "unreadable  1 problem(s)  site record: 500 internal server error — database on fire a…\n"
          "\n"
          "broken: 1 problem(s)\n"
          "      CHECK                                   DETAIL\n"
          "ok    site record                             broken → Preview of broken\n"
          "fail  hosts                                   no hostname — nothing routes to this site\n"
          "ok    upstream                                http://web:3000\n"
          "skip  upstream alias resolves                 only answerable on the box: docker exec quarnel getent hosts web\n"
          "ok    serving window                          live, no expiry\n"
          "ok    a way in                                share-links\n"
          "ok    crawler policy                          noindex + user-agent block\n"
          "ok    audit log                               readable\n"
          "skip  gate on the public hostname             --no-probe\n"
          "skip  customer container has no public route  verify in Coolify: the app must have an empty Domains/FQDN field\n"
          "\n"
          "unreadable: 1 problem(s)\n"
          "      CHECK        DETAIL\n"
          "fail  site record  " +
          unreadable +
          "\n"
          "\n"
          "2 of 4 sites have problems on " +
          url + "\n");
}

TEST_F(Fleet, JqPicksTheFailingRowsOfTheReport) {
  serveFleet();
  // The slug is bound to $s before the filter descends into the rows, as it belongs to the site
  // and not to its rows. The instance's rows lie outside .sites and are not visited. The exit code
  // stays that of the report, whatever the filter picks.
  const RunResult r =
      doctor({"--all", "--no-probe", "--jq",
              ".sites[] | .slug as $s | .checks[] | select(.status == \"fail\") | \"\\($s): \\(.name)\""});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "broken: hosts\nunreadable: site record\n");
}

TEST_F(Fleet, TheFirstProblemIsTheEarliestFailingRowOfTheSite) {
  serveHealth();
  Json twice = gatedSite("twice", {});
  // This adds a second failure further down the checklist than the missing hostname, so the two
  // problems are counted while the table names only the hosts row.
  twice["injection"] = {{"noIndex", false}, {"blockCrawlerUserAgents", false}};
  serve({twice});
  list({"twice"});
  const RunResult r = doctor({"--all", "--no-probe"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.out, HasSubstr("\nSLUG   RESULT        FIRST PROBLEM\n"
                               "twice  2 problem(s)  hosts: no hostname — nothing routes to this site\n"));
  EXPECT_THAT(r.out, HasSubstr("\nfail  crawler policy "));
}

TEST_F(Fleet, EachSitesRowsAreThoseOfItsOwnDoctorRunAndTheJSONKeysAscend) {
  serveFleet();
  const RunResult all = doctor({"--all", "--no-probe", "--json"});
  EXPECT_EQ(all.code, 3);
  EXPECT_EQ(all.err, "");
  const Json report = Json::parse(all.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // ElementsAre pins the exact set of keys, so a member added to the report fails here as well as
  // one removed.
  EXPECT_THAT(keys, ElementsAre("checks", "instance", "problems", "sites"));
  EXPECT_EQ(report.at("instance"), ti.url());
  EXPECT_EQ(report.at("problems"), 2);
  // With a readable list the instance has just these two rows; a third, "site list", appears when
  // the credential was accepted but the list could not be used.
  ASSERT_EQ(report.at("checks").size(), 2u);
  EXPECT_EQ(report.at("checks")[1].at("name"), "admin credential");
  ASSERT_EQ(report.at("sites").size(), 4u);

  const char* slugs[] = {"alpha", "broken", "beta", "unreadable"};
  // The size asserted above keeps these four indexes in range, and the slugs stand in the order
  // the list gave them.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(slugs[i]);
    const Json& site = report.at("sites")[i];
    std::vector<std::string> siteKeys;
    for (const auto& [key, value] : site.items()) siteKeys.push_back(key);
    EXPECT_THAT(siteKeys, ElementsAre("checks", "problems", "slug"));
    EXPECT_EQ(site.at("slug"), slugs[i]);
    // The single-site run asks the same scripted instance, so a difference can only come from how
    // the two forms of the command build their rows.
    const Json alone = Json::parse(doctor({slugs[i], "--no-probe", "--json"}).out);
    EXPECT_EQ(site.at("problems"), alone.at("problems"));
    Json aloneRows = alone.at("checks");
    aloneRows.erase(aloneRows.begin(), aloneRows.begin() + 2);  // the instance's rows, reported once
    // Comparing the whole arrays covers status, detail and order of the rows, not just their
    // names.
    EXPECT_EQ(site.at("checks"), aloneRows);
  }
}

TEST_F(Fleet, TheReportIsTheSameWhateverTheNumberOfJobs) {
  std::vector<std::string> slugs;
  std::vector<Json> sites;
  for (int i = 0; i < 12; ++i) {
    slugs.push_back("site-" + std::to_string(i));
    // Sites 0, 3, 6 and 9 get no hostname and fail, which gives the 4 of 12 expected below. The
    // name "x" is enough for the others, as nothing probes it.
    sites.push_back(gatedSite(slugs.back(), i % 3 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"x"}));
  }
  serveHealth();
  serve(sites);
  list(slugs);
  // One worker takes the sites strictly in turn, which makes this run the reference for the
  // others.
  const RunResult one = doctor({"--all", "--no-probe", "--jobs", "1"});
  EXPECT_EQ(one.code, 3);
  EXPECT_THAT(one.out, EndsWith("\n4 of 12 sites have problems on " + ti.url() + "\n"));
  // More jobs than sites start no more workers than there are sites.
  for (const char* jobs : {"3", "8", "50", "256"}) {
    SCOPED_TRACE(jobs);
    const RunResult r = doctor({"--all", "--no-probe", "--jobs", jobs});
    EXPECT_EQ(r.code, 3);
    // The text must match byte for byte although workers may finish in another order: the report
    // follows the list, not the completion of the sites.
    EXPECT_EQ(r.out, one.out);
  }
}

TEST_F(Fleet, HealthySitesEndWithExitCodeZero) {
  serveHealth();
  serve({gatedSite("alpha", {"alpha.example.test"}), betaSite()});
  list({"alpha", "beta"});
  const RunResult r = doctor({"--all", "--no-probe"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, EndsWith("\n0 of 2 sites have problems on " + ti.url() + "\n"));
  // A second call replaces the list answered before. An instance without sites is a healthy
  // result: the table reads (none) and the exit code is 0.
  list({});
  const RunResult none = doctor({"--all", "--no-probe"});
  EXPECT_EQ(none.code, 0);
  EXPECT_THAT(none.out, HasSubstr("\n\n(none)\n\n0 of 0 sites have problems on "));
}

TEST_F(Fleet, WithoutASiteListOnlyTheInstanceIsReported) {
  serveHealth();
  // A refused list is reported on the credential row, because listing the sites is also how the
  // token is checked.
  ti.on("GET", std::string(api) + "/sites", Reply::json(R"({"error":"bad token"})", 401));
  const RunResult r = doctor({"--all"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.out, HasSubstr("\nfail  admin credential    401 unauthorized"));
  EXPECT_THAT(r.out, EndsWith("\n\nthe sites of " + ti.url() + " could not be listed\n"));
  // This count also shows that the refused request is not tried again and that no site is asked
  // for after it.
  EXPECT_EQ(ti.requests().size(), 2u);  // the health endpoint and the list

  // This answer arrives with a success status, so the credential passes and the failure moves to a
  // row of its own, which is the one problem counted. The sites member stays an empty array, so a
  // reader of the JSON can iterate over it in either case.
  ti.on("GET", std::string(api) + "/sites", Reply::json(R"({"sites": "all of them"})"));
  const RunResult shape = doctor({"--all", "--json"});
  EXPECT_EQ(shape.code, 3);
  const Json report = Json::parse(shape.out);
  EXPECT_EQ(report.at("checks")[1].at("status"), "ok");
  EXPECT_EQ(report.at("checks")[2].at("name"), "site list");
  EXPECT_EQ(report.at("checks")[2].at("status"), "fail");
  EXPECT_THAT(report.at("checks")[2].at("detail").get<std::string>(),
              StartsWith("the instance answered something that is not the documented shape"));
  EXPECT_EQ(report.at("sites"), Json::array());
  EXPECT_EQ(report.at("problems"), 1);
}

TEST_F(Fleet, AListTooLargeToReadHasARowOfItsOwnAndTheCredentialIsAccepted) {
  serveHealth();
  std::vector<std::string> slugs;
  // Each entry dumps to 28 bytes, or 29 for a two-digit number: 280 + 290 bytes, plus 19 commas
  // and 2 brackets, make 591. That is over the limit of 256 set below and within the 1KiB that the
  // message proposes, while the short health answer still fits.
  for (int i = 0; i < 20; ++i) slugs.push_back("site-" + std::to_string(i));  // past 256 bytes listed
  list(slugs);
  cli.env["QUARNEL_MAX_ANSWER"] = "256B";
  const RunResult r = doctor({"--all"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.out, HasSubstr("\nok    admin credential    accepted (source: flag --token)\n"));
  EXPECT_THAT(r.out, HasSubstr("\nfail  site list           GET " + ti.url() + std::string(api) +
                               "/sites: the answer is larger than 256 B, the most quarnel reads; it was not "
                               "used, as a part of it would pass for the whole; set QUARNEL_MAX_ANSWER=1KiB to "
                               "read it\n"));
  EXPECT_THAT(r.out, EndsWith("\n\nthe sites of " + ti.url() + " could not be listed\n"));
}

/// Probes each site's hostname over HTTPS: every hostname on a quick edge redirects to the gate,
/// except slow.example.test and slow2.example.test, whose edge holds its answers past the time limit.
class FleetProbes : public Fleet {
 protected:
  void SetUp() override {
    // The edges present certificates of the tests' own authority, so the probes need its file to
    // accept them.
    cli.env["SSL_CERT_FILE"] = caFile();
    cli.requestTimeLimit = timeLimit;
    // The delay of 30 seconds is far beyond the limit of 2, so a probe of this edge ends by the
    // client's time limit and not by an answer.
    slowEdge.on("GET", "/", Reply::redirect("/_quarnel/gate?next=%2F").delayed(30000));
    const std::string quick = ":443:127.0.0.1:" + std::to_string(edge.port());
    const std::string slow = ":443:127.0.0.1:" + std::to_string(slowEdge.port());
    cli.connectTo = {"alpha.example.test" + quick, "beta.example.test" + quick, "slow.example.test" + slow,
                     "slow2.example.test" + slow};
    serveHealth();
  }

  static constexpr std::chrono::milliseconds timeLimit{2000};
  // Both edges are members, so they exist before SetUp asks for their ports. The wildcard covers
  // one label, which is enough for each of the names above.
  TestInstance edge{TlsOptions{.dnsNames = {"*.example.test"}}};
  TestInstance slowEdge{TlsOptions{.dnsNames = {"*.example.test"}}};
};

TEST_F(FleetProbes, ASiteThatHangsCostsOnlyItsOwnTimeOut) {
  serveFourSites();
  serve({gatedSite("slow", {"slow.example.test"}), gatedSite("slow2", {"slow2.example.test"})});
  // The hanging sites come first and fourth, with others behind both, so a run that waited for
  // either before going on would show in the time taken.
  list({"slow", "alpha", "broken", "slow2", "beta", "unreadable"});
  // Only alpha and beta reach this edge: broken has no hostname and unreadable ends at its record.
  // The redirect and the gate page behind it are both needed for alpha's "gate page renders" row
  // to pass.
  edge.on("GET", "/", Reply::redirect("/_quarnel/gate?next=%2F"));
  edge.on("GET", "/_quarnel/gate?next=%2F", Reply::html("<form></form>"));
  // The steady clock does not jump when the system time is set, so the measured span is real
  // elapsed time.
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = doctor({"--all", "--json", "--jobs", "3"});
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  const Json report = Json::parse(r.out);
  std::vector<std::string> order;
  for (const Json& site : report.at("sites")) order.push_back(site.at("slug"));
  EXPECT_THAT(order, ElementsAre("slow", "alpha", "broken", "slow2", "beta", "unreadable"));

  // Positions 0 and 3 are slow and slow2 in the list's order, checked just above.
  for (const size_t i : {0, 3}) {
    const Json& slow = report.at("sites")[i];
    const std::string host = slow.at("slug").get<std::string>() + ".example.test";
    EXPECT_EQ(slow.at("problems"), 1);
    bool timedOut = false;
    for (const Json& row : slow.at("checks")) {
      if (row.at("name") != "gate on " + host) continue;
      // The flag stays false when the row is missing altogether, so a probe that was never
      // reported fails the test just as one with the wrong detail does.
      timedOut = row.at("status") == "fail" &&
                 row.at("detail").get<std::string>().starts_with("https://" + host + "/ unreachable: ");
    }
    EXPECT_TRUE(timedOut) << slow.dump(2);
  }
  const Json& alpha = report.at("sites")[1];
  EXPECT_EQ(alpha.at("problems"), 0);
  std::vector<std::string> probed;
  for (const Json& row : alpha.at("checks")) {
    if (row.at("status") == "ok") probed.push_back(row.at("name"));
  }
  EXPECT_THAT(probed, ::testing::IsSupersetOf(
                          {"gate on alpha.example.test", "certificate for alpha.example.test", "gate page renders"}));
  // The two hanging sites waited out their time limits side by side, and the others beside them.
  EXPECT_LT(took, timeLimit * 7 / 4);
}

TEST_F(Fleet, ProgressOnATerminalIsErasedBeforeTheReport) {
  serveFleet();
  cli.stderrIsTerminal = true;
  const RunResult r = doctor({"--all", "--no-probe"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("\rchecking sites: 0 of 4 · 0 problems so far"));
  EXPECT_THAT(r.err, HasSubstr("\rchecking sites: 4 of 4 · 2 problems so far"));
  const std::string last = "checking sites: 4 of 4 · 2 problems so far";
  // The erasure returns to the first column, overwrites the line with as many blanks as it had
  // columns and returns again. The text has 43 bytes but 42 columns, hence the size less one.
  EXPECT_THAT(r.err, EndsWith("\r" + std::string(last.size() - 1, ' ') + "\r"));  // "·" is one column

  const RunResult single = doctor({"alpha", "--no-probe"});
  EXPECT_THAT(single.err, HasSubstr("\rchecking: site record"));
  EXPECT_THAT(single.err, EndsWith(" \r"));
  // The progress goes to the error stream alone, so redirected output holds just the report.
  EXPECT_THAT(single.out, Not(HasSubstr("checking")));

  cli.env["QUARNEL_DEBUG"] = "api";  // the progress line would break the trace lines
  const RunResult traced = doctor({"--all", "--no-probe", "--jobs", "4"});
  EXPECT_THAT(traced.err, Not(HasSubstr("checking")));
  size_t lines = 0;
  // Each round takes one complete line, up to its newline, and every one of them must be a trace
  // line, so a progress text drawn between them would fail here too.
  for (size_t start = 0, end; (end = traced.err.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    EXPECT_THAT(traced.err.substr(start, end - start), StartsWith("quarnel: api GET http"));
  }
  EXPECT_EQ(lines, 2u + 3 * 2 + 1);  // the instance's two; record and audit log of three sites; one record
  // Both settings are undone before the last runs, as a leftover trace would fill the error stream
  // that they expect to be empty.
  cli.env.erase("QUARNEL_DEBUG");
  cli.stderrIsTerminal = false;
  EXPECT_EQ(doctor({"--all", "--no-probe"}).err, "");
  EXPECT_EQ(doctor({"alpha", "--no-probe"}).err, "");
}

TEST_F(Fleet, EveryProgressFrameShowsExactlyTheTextLastDrawn) {
  serveFleet();
  cli.stderrIsTerminal = true;
  // The single-site run draws one text per check and the fleet run one count line, so both ways of
  // redrawing are replayed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"alpha", "--no-probe"}, {"--all", "--no-probe", "--jobs", "1"}}) {
    SCOPED_TRACE(args[0]);
    const std::vector<Frame> frames = framesOf(doctor(args).err, 80);
    ASSERT_GT(frames.size(), 3u);
    // The screen must hold the drawn text and nothing else: a short text drawn over a longer one
    // may not leave the tail of the older one visible.
    for (const Frame& frame : frames) EXPECT_THAT(frame.shown, ElementsAre(frame.drawn)) << frame.drawn;
    EXPECT_EQ(frames.back().drawn, "");  // erased before the report
  }
}

TEST_F(Fleet, ProgressCountsSitesWithProblemsInWords) {
  cli.stderrIsTerminal = true;
  serveHealth();
  serve({gatedSite("alpha", {"alpha.example.test"}), gatedSite("broken", {})});
  list({"alpha", "broken"});
  const RunResult r = doctor({"--all", "--no-probe"});
  EXPECT_THAT(r.err, HasSubstr("\rchecking sites: 0 of 2 · 0 problems so far"));
  // One problem takes the singular; zero takes the plural, as in the line above.
  EXPECT_THAT(r.err, HasSubstr("\rchecking sites: 2 of 2 · 1 problem so far"));
}

TEST_F(Fleet, NoProgressOnADumbTerminal) {
  serveFleet();
  cli.stderrIsTerminal = true;
  // TERM=dumb outweighs the terminal set above: such a terminal gets no progress in either form of
  // the command.
  cli.env["TERM"] = "dumb";
  EXPECT_EQ(doctor({"--all", "--no-probe"}).err, "");
  EXPECT_EQ(doctor({"alpha", "--no-probe"}).err, "");
}

TEST_F(FleetProbes, ProgressShowsTheProbeASingleSiteWaitsOn) {
  serve({gatedSite("slow", {"slow.example.test"})});
  list({"slow"});
  cli.stderrIsTerminal = true;
  const RunResult r = doctor({"slow"});
  // The edge never answers within the limit, so this is the text that stands on screen during the
  // wait.
  EXPECT_THAT(r.err, HasSubstr("\rchecking: gate on slow.example.test"));
  EXPECT_THAT(r.out, StartsWith("      CHECK"));
}

// The progress line names what the instance sent (a hostname) cleaned as every other outside text:
// it cannot drive the terminal it is drawn on.
TEST_F(Fleet, TheProgressLineShowsTheInstancesTextCleaned) {
  serveHealth();
  // The hostname carries an escape byte and a bell, which together form a terminal title sequence
  // around "]0;pwned", and the right-to-left override U+202E. Each of the three becomes one
  // replacement character U+FFFD (EF BF BD), while the printable rest stays as it is.
  serve({gatedSite("odd", {"a\x1b]0;pwned\x07\xE2\x80\xAE.test"})});
  list({"odd"});
  cli.stderrIsTerminal = true;
  const RunResult r = doctor({"odd", "--via-base"});
  EXPECT_THAT(r.err, HasSubstr("\rchecking: gate on a\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD.test"));
  // These look through the whole error output, so a raw byte in any frame fails, not just in the
  // one matched above.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
  EXPECT_EQ(r.err.find("\xE2\x80\xAE"), std::string::npos);
}

TEST_F(Fleet, StatusWordsAreColouredOnATerminalWithoutMovingTheColumns) {
  serveFleet();
  const RunResult plain = doctor({"--all", "--no-probe"});
  cli.stdoutIsTerminal = true;
  const RunResult coloured = doctor({"--all", "--no-probe"});
  EXPECT_EQ(coloured.code, 3);
  // The escapes enclose the word alone and the padding stays outside, so the widths have to be
  // worked out from the visible text and not from the bytes.
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[32mok\x1b[0m  instance reachable"));
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[31m1 problem(s)\x1b[0m  hosts:"));
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[33m1 warning(s)\x1b[0m  -"));
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[31mfail\x1b[0m  hosts"));
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[90mskip\x1b[0m  upstream alias resolves"));
  // This is the full alignment check: with the escapes taken out, every column must stand where it
  // stands in the plain report.
  EXPECT_EQ(withoutColour(coloured.out), plain.out);

  for (const auto& [name, value] : std::map<std::string, std::string>{{"NO_COLOR", "1"}, {"TERM", "dumb"}}) {
    SCOPED_TRACE(name);
    cli.env[name] = value;
    EXPECT_EQ(doctor({"--all", "--no-probe"}).out, plain.out);
    // Each variable is removed again, so the next round shows that the other one switches colour
    // off by itself.
    cli.env.erase(name);
  }
  cli.env["NO_COLOR"] = "";  // set but empty: the convention reads it as unset
  EXPECT_EQ(doctor({"--all", "--no-probe"}).out, coloured.out);
}

TEST_F(Fleet, StateWordsOfSitePinAndLinkListsAreColoured) {
  cli.stdoutIsTerminal = true;
  // The three lists hold one entry per state word: an enabled and a disabled site, an unused and a
  // revoked pin, and a single-use link already used once next to one without uses.
  ti.on("GET", std::string(api) + "/sites",
        Reply::json(R"([{"slug":"a","hosts":["a.test"],"enabled":true},{"slug":"bb","hosts":[],"enabled":false}])"));
  ti.on("GET", std::string(api) + "/sites/a/pins",
        Reply::json(R"([{"code":"K7QX","uses":0},{"code":"ZZ","uses":1,"revoked":true}])"));
  ti.on("GET", std::string(api) + "/sites/a/links",
        Reply::json(R"([{"id":"l1","uses":1,"singleUse":true},{"id":"l2","uses":0}])"));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> coloured;
  };
  const Case cases[] = {
      {{"site", "list"}, {"\x1b[32mlive\x1b[0m", "\x1b[31mdisabled\x1b[0m"}},
      {{"pin", "list", "a"}, {"\x1b[32musable\x1b[0m", "\x1b[90mrevoked\x1b[0m"}},
      {{"link", "list", "a"}, {"\x1b[90mused\x1b[0m", "\x1b[32musable\x1b[0m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> line = {"--url", ti.url(), "--token", "tok"};
    line.insert(line.end(), c.args.begin(), c.args.end());
    // The flag is set again in each round, as the round before left it false for its plain run.
    cli.stdoutIsTerminal = true;
    const RunResult coloured = cli.run(line);
    cli.stdoutIsTerminal = false;
    const RunResult plain = cli.run(line);
    EXPECT_EQ(coloured.code, 0);
    for (const std::string& word : c.coloured) EXPECT_THAT(coloured.out, HasSubstr(word));
    EXPECT_EQ(withoutColour(coloured.out), plain.out);
    EXPECT_THAT(plain.out, Not(HasSubstr("\x1b")));
  }
}

TEST_F(Fleet, TheProgramOnARealTerminalShowsProgressAndColour) {
  serveFleet();
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", cli.configPath()}, {"TERM", "xterm"}};
  // This guards the literal 42 used below: 43 bytes, of which the two-byte "·" fills one column. A
  // changed text fails here first, with a clear reason.
  ASSERT_EQ(std::string("checking sites: 4 of 4 · 2 problems so far").size(), 43u);  // 42 columns
  const std::vector<std::string> args = {"--url", ti.url(), "--token", "tok", "doctor", "--all", "--no-probe"};

  // The terminal receives both streams as one sequence, which is what lets the order of erasure
  // and report be checked.
  const std::string seen = runOnTerminal(args, env).seen;
  EXPECT_THAT(seen, HasSubstr("\rchecking sites: 4 of 4 · 2 problems so far"));
  const size_t erased = seen.find("\r" + std::string(42, ' ') + "\r");
  ASSERT_NE(erased, std::string::npos) << seen;
  // The search is case-sensitive, so the "checking" of the progress line is not taken for the
  // table's heading.
  EXPECT_LT(erased, seen.find("CHECK"));
  EXPECT_THAT(seen, HasSubstr("\x1b[32mok\x1b[0m"));
  EXPECT_THAT(seen, HasSubstr("2 of 4 sites have problems on "));

  std::map<std::string, std::string> noColour = env;
  noColour["NO_COLOR"] = "1";
  const std::string uncoloured = runOnTerminal(args, noColour).seen;
  // NO_COLOR takes away the colour but not the progress, which is drawn with carriage returns and
  // blanks and so needs no escape sequence.
  EXPECT_THAT(uncoloured, HasSubstr("checking sites: 4 of 4"));
  EXPECT_THAT(uncoloured, Not(HasSubstr("\x1b[")));

  // With its output piped the same program sees no terminal: neither progress nor colour appears,
  // although TERM is still xterm.
  const RunResult piped = runBinary(args, env);
  EXPECT_EQ(piped.code, 3);
  EXPECT_EQ(piped.err, "");
  EXPECT_THAT(piped.out, Not(HasSubstr("\x1b[")));
}

TEST_F(Fleet, TheProgramFitsItsProgressToTheTerminalsWidth) {
  serveFleet();
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", cli.configPath()}, {"TERM", "xterm"}};
  const TerminalRun r =
      runOnTerminal({"--url", ti.url(), "--token", "tok", "doctor", "--all", "--no-probe"}, env, {.columns = 30});
  const size_t report = r.seen.find("    CHECK");  // the blank heading of the status column
  ASSERT_NE(report, std::string::npos) << r.seen;
  std::vector<std::string> drawn;
  // The output is cut before the report, whose longer lines would wrap at 30 columns and are not
  // part of the progress.
  for (const Frame& frame : framesOf(r.seen.substr(0, report), 30)) {
    EXPECT_THAT(frame.shown, ElementsAre(frame.drawn));  // one line: it never wrapped
    drawn.push_back(frame.drawn);
  }
  EXPECT_THAT(drawn, ::testing::Contains("checking the instance"));
  // The shortened text takes 29 of the 30 columns, ellipsis included. The last column stays free,
  // since a full line can wrap and a carriage return would then no longer reach its start.
  EXPECT_THAT(drawn, ::testing::Contains("checking sites: 4 of 4 · 2 p…"));
  EXPECT_EQ(drawn.back(), "");
}

/// Ends the program as a supervisor does.
void sendTerm(int, pid_t program) { kill(program, SIGTERM); }

TEST_F(Fleet, AnInterruptedDoctorErasesItsProgressThenEndsByTheSignal) {
  serveHealth();
  // The record of slow needs no optional mark: the first case interrupts only once the gate of
  // slow is being probed, which comes after its record.
  serve({gatedSite("slow", {"slow.example.test"})});
  const std::string alpha = std::string(api) + "/sites/alpha";
  const char* interruptedFirst = "the run of every site is interrupted as it starts, maybe before a worker asks this";
  // alpha is scripted by hand instead of through serve() so that its answers can be marked
  // optional, as they may go unasked.
  ti.on("GET", alpha, Reply::json(gatedSite("alpha", {"alpha.example.test"}).dump()).optional(interruptedFirst));
  ti.on("GET", alpha + "/audit?limit=1", Reply::json("[]").optional(interruptedFirst));
  list({"alpha", "slow"});
  // Each probe waits on for as long as the test runs (the instance cuts the wait short as it stops), so
  // that the run can only end by the signal, however long the machine takes to get there.
  ti.on("GET", "/",
        Reply::redirect("/_quarnel/gate?next=%2F")
            .delayed(600000)
            .optional("the run may be interrupted before a worker has sent its probe"));
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", cli.configPath()}, {"TERM", "xterm"}};
  struct Case {
    std::vector<std::string> args;
    std::string waitingOn;
    // Called once `waitingOn` has appeared on the terminal, so the signal arrives while a progress
    // line is on screen.
    void (*interrupt)(int, pid_t);
    int signal;
  };
  const Case cases[] = {
      {{"doctor", "slow", "--via-base"}, "checking: gate on slow.example.test", typeControlC, SIGINT},
      {{"doctor", "--all", "--via-base"}, "checking sites: 0 of 2", typeControlC, SIGINT},
      {{"doctor", "--all", "--via-base"}, "checking sites: 0 of 2", sendTerm, SIGTERM},
  };
  for (const Case& c : cases) {
    // The signal's short name, such as INT or TERM, tells apart the last two cases, whose
    // arguments are the same.
    SCOPED_TRACE(c.args[1] + " " + sigabbrev_np(c.signal));
    std::vector<std::string> args = {"--url", ti.url(), "--token", "tok"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TerminalRun r = runOnTerminal(args, env, {.interruptAt = c.waitingOn, .interrupt = c.interrupt});
    EXPECT_THAT(r.seen, HasSubstr("\r" + c.waitingOn));
    // Replaying the output on a screen of 80 columns judges what a user is left with. It must be
    // blank, so the progress was erased and no part of a report was printed.
    Screen screen(80);
    screen.write(r.seen);
    EXPECT_TRUE(screen.blank()) << ::testing::PrintToString(screen.lines());
    // Ended by the signal itself, as without a handler: a shell reports 128 + its number, 130 for SIGINT.
    // Not by the probe's time limit, which no answer reaches: that run would exit with its report.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    // WTERMSIG has a meaning only for a process ended by a signal, which is why the check before
    // it is an ASSERT.
    EXPECT_EQ(WTERMSIG(r.status), c.signal);
  }
}

}  // namespace
}  // namespace quarnel::testing
