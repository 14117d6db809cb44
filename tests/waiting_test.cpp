// `doctor --wait` and `doctor --all --wait` through run() against a test instance whose answers
// change from one round to the next; the pauses move the run's clock instead of waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "support/command_fixture.h"

namespace quarnel::testing {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* api = "/_quarnel/api/v1";

/// A sound site `slug` behind share links, with one hostname.
Json soundSite(const std::string& slug) {
  Json site = Json::parse(R"({
    "upstream": {"host": "web", "port": 3000},
    "access": {"shareLinksEnabled": true}, "injection": {"noIndex": true, "blockCrawlerUserAgents": true},
    "enabled": true
  })");
  site["slug"] = slug;
  site["displayName"] = "Preview of " + slug;
  site["hosts"] = {slug + ".example.test"};
  return site;
}

/// The site `slug` with `patch` merged into it.
Reply siteWith(const std::string& slug, const Json& patch) {
  Json site = soundSite(slug);
  site.merge_patch(patch);
  return Reply::json(site.dump());
}

const Json noHosts = R"({"hosts": []})"_json;
const Json disabled = R"({"enabled": false})"_json;

/// An instance listing the sites alpha and beta, both sound unless a test scripts otherwise.
class Waiting : public CommandTest {
 protected:
  void SetUp() override {
    ti.on("GET", "/healthz", Reply::json(R"({"status":"ok","version":"1.4.2"})"));
    ti.on("GET", std::string(api) + "/sites", Reply::json(R"([{"slug":"alpha"},{"slug":"beta"}])"));
    for (const std::string slug : {"alpha", "beta"}) {
      ti.on("GET", sitePath(slug), Reply::json(soundSite(slug).dump()));
      ti.on("GET", sitePath(slug) + "/audit?limit=1", Reply::json("[]"));
    }
    ti.allowUnrequested();
  }

  static std::string sitePath(const std::string& slug) { return std::string(api) + "/sites/" + slug; }

  size_t requestsFor(const std::string& target) const {
    size_t count = 0;
    for (const Recorded& request : ti.requests()) count += request.target == target;
    return count;
  }
};

TEST_F(Waiting, UsageErrorsComeBeforeAnyConnection) {
  const std::string message = "--wait must be a duration greater than zero (90s, 10m, 1h)";
  expectUsageErrorsWithoutConnection({
      {{"doctor", "alpha", "--wait", "0s"}, message},
      {{"doctor", "alpha", "--wait", "-5m"}, message},
      {{"doctor", "alpha", "--wait", "soon"}, message},
      {{"doctor", "alpha", "--wait", "10"}, message},
      {{"doctor", "alpha", "--wait", "10w"}, message},
      {{"doctor", "alpha", "--wait="}, message},
      {{"doctor", "--all", "--wait", "0h"}, message},
      {{"doctor", "alpha", "--wait"}, std::nullopt},
      {{"doctor", "--wait", "5m"}, "doctor <slug> [--via-base] [--no-probe]"},
  });
}

TEST_F(Waiting, ASiteThatBecomesHealthyEndsTheWaitWithItsHealthyReport) {
  ti.onSequence("GET", sitePath("alpha"),
                {siteWith("alpha", noHosts), siteWith("alpha", noHosts), Reply::json(soundSite("alpha").dump())});

  const RunResult r = run({"doctor", "alpha", "--no-probe", "--wait", "1m"});

  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "still failing: hosts — 1m0s left\nstill failing: hosts — 58s left\n");
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(2000), milliseconds(3000)));
  EXPECT_EQ(r.out, run({"doctor", "alpha", "--no-probe"}).out);
}

TEST_F(Waiting, ASiteThatNeverBecomesHealthyGetsItsLastReportWhenTheTimeIsUp) {
  ti.on("GET", sitePath("alpha"), siteWith("alpha", noHosts));

  const RunResult r = run({"doctor", "alpha", "--no-probe", "--wait", "10s"});

  EXPECT_EQ(r.code, 3);
  // 2 s, growing by half, the last pause cut to end with the 10 s; one last round at the end.
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(2000), milliseconds(3000), milliseconds(4500), milliseconds(500)));
  EXPECT_EQ(r.err,
            "still failing: hosts — 10s left\n"
            "still failing: hosts — 8s left\n"
            "still failing: hosts — 5s left\n"
            "still failing: hosts — 1s left\n");
  EXPECT_EQ(requestsFor(sitePath("alpha")), 5u);
  const RunResult once = run({"doctor", "alpha", "--no-probe"});
  EXPECT_EQ(r.out, once.out);
  EXPECT_EQ(once.code, 3);
}

TEST_F(Waiting, PausesGrowUpToThirtySeconds) {
  ti.on("GET", sitePath("alpha"), siteWith("alpha", noHosts));

  EXPECT_EQ(run({"doctor", "alpha", "--no-probe", "--wait", "3m"}).code, 3);

  std::vector<int64_t> seconds;
  for (const milliseconds pause : *cli.pauses) seconds.push_back(pause.count());
  EXPECT_THAT(seconds, ElementsAre(2000, 3000, 4500, 6750, 10125, 15187, 22780, 30000, 30000, 30000, 25658));
}

// The second round's answer comes after 1.2 s of real time, past the end of a 3 s wait that began
// 2 s before it: its report is the last, and no pause follows.
TEST_F(Waiting, TheTimeOfACheckCountsAgainstTheWait) {
  cli.clockRuns = true;
  ti.onSequence("GET", sitePath("alpha"), {siteWith("alpha", noHosts), siteWith("alpha", disabled).delayed(1200)});

  const RunResult r = run({"doctor", "alpha", "--no-probe", "--wait", "3s"});

  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(2000)));
  EXPECT_EQ(r.err, "still failing: hosts — 3s left\n");
  EXPECT_THAT(r.out, HasSubstr("fail  serving window"));
  EXPECT_THAT(r.out, HasSubstr("ok    hosts"));
}

TEST_F(Waiting, WarningsDoNotHoldTheWait) {
  ti.on("GET", sitePath("alpha"), siteWith("alpha", R"({"injection": {"blockCrawlerUserAgents": false}})"_json));

  const RunResult r = run({"doctor", "alpha", "--no-probe", "--wait", "1h"});

  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(*cli.pauses, IsEmpty());
  EXPECT_THAT(r.out, HasSubstr("warn  crawler policy"));
}

TEST_F(Waiting, OnATerminalProgressIsOneLineErasedBeforeTheReport) {
  cli.stderrIsTerminal = true;
  ti.onSequence("GET", sitePath("alpha"), {siteWith("alpha", noHosts), Reply::json(soundSite("alpha").dump())});

  const RunResult r = run({"doctor", "alpha", "--no-probe", "--wait", "90s"});

  EXPECT_EQ(r.code, 0);
  const std::string line = "still failing: hosts — 1m30s left";
  EXPECT_THAT(r.err, HasSubstr("\r" + line));
  EXPECT_THAT(r.err, HasSubstr(line + "\r" + std::string(line.size() - 2, ' ') + "\r"));  // "—" is one column
  EXPECT_THAT(r.err, Not(HasSubstr("\n")));
  EXPECT_THAT(r.out, Not(HasSubstr("still failing")));
}

TEST_F(Waiting, JsonPrintsOnlyTheFinalReport) {
  ti.onSequence("GET", sitePath("alpha"), {siteWith("alpha", noHosts), Reply::json(soundSite("alpha").dump())});

  const RunResult r = run({"doctor", "alpha", "--no-probe", "--wait", "1m", "--json"});

  EXPECT_EQ(r.code, 0);
  const Json report = Json::parse(r.out);
  EXPECT_EQ(report.at("problems"), 0);
  EXPECT_EQ(r.err, "still failing: hosts — 1m0s left\n");
}

TEST_F(Waiting, EveryRoundOfTheFleetChecksOnlyTheSitesThatStillFail) {
  ti.onSequence("GET", sitePath("beta"),
                {siteWith("beta", noHosts), siteWith("beta", disabled), Reply::json(soundSite("beta").dump())});

  const RunResult r = run({"doctor", "--all", "--no-probe", "--wait", "1m"});

  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "still failing: beta — 1m0s left\nstill failing: beta — 58s left\n");
  EXPECT_EQ(requestsFor("/healthz"), 1u);
  EXPECT_EQ(requestsFor(sitePath("alpha")), 1u);
  EXPECT_EQ(requestsFor(sitePath("beta")), 3u);
  EXPECT_THAT(r.out, EndsWith("\n0 of 2 sites have problems on " + ti.url() + "\n"));
  EXPECT_EQ(r.out, run({"doctor", "--all", "--no-probe"}).out);
}

TEST_F(Waiting, TheWholeFleetIsCheckedAgainWhileTheInstanceItselfFails) {
  ti.onSequence("GET", "/healthz", {Reply::text("starting", 503), Reply::json(R"({"status":"ok","version":"1.4.2"})")});

  const RunResult r = run({"doctor", "--all", "--no-probe", "--wait", "1m", "--json"});

  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "still failing: instance reachable — 1m0s left\n");
  EXPECT_EQ(requestsFor(sitePath("alpha")), 2u);
  EXPECT_EQ(Json::parse(r.out).at("sites").size(), 2u);
}

TEST_F(Waiting, AFleetThatStaysBrokenIsReportedWhole) {
  ti.on("GET", sitePath("beta"), siteWith("beta", noHosts));

  const RunResult r = run({"doctor", "--all", "--no-probe", "--wait", "5s"});

  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(*cli.pauses, ElementsAre(milliseconds(2000), milliseconds(3000)));
  EXPECT_EQ(requestsFor(sitePath("alpha")), 1u);
  EXPECT_EQ(requestsFor(sitePath("beta")), 3u);
  EXPECT_EQ(r.out, run({"doctor", "--all", "--no-probe"}).out);
}

}  // namespace
}  // namespace quarnel::testing
