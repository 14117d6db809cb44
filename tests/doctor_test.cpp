// The doctor command through run(): its arguments, the report in both forms, the record checks
// in their fixed order, and the health probe of the first row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "support/report_rows.h"

namespace quarnel::testing {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Prefix of the admin API routes. The health endpoint sits outside it, so its scripted target is a
// bare "/healthz".
constexpr const char* api = "/_quarnel/api/v1";

// Returns a copy of the first row with that name, or nullopt when there is none. Returning an
// optional lets a test expect a row to be absent by comparing with std::nullopt, and a plain Line
// compares against it directly.
std::optional<Line> rowNamed(const std::vector<Line>& lines, const std::string& name) {
  for (const Line& line : lines) {
    if (line.name == name) return line;
  }
  return std::nullopt;
}

// Keeps the report's order and any repeats, so matching the result with ElementsAre checks which
// rows exist and where they stand at the same time.
std::vector<std::string> namesOf(const std::vector<Line>& lines) {
  std::vector<std::string> names;
  names.reserve(lines.size());
  for (const Line& line : lines) names.push_back(line.name);
  return names;
}

/// A sound gated site: one hostname, PIN form and share links, crawler policy on, no expiry.
Json soundSite() {
  return Json::parse(R"({
    "slug": "demo", "displayName": "Demo Preview", "hosts": ["preview.example.test"],
    "upstream": {"scheme": "", "host": "web", "port": 3000},
    "access": {"public": false, "pinEnabled": true, "magicLinkEnabled": false, "emailAllowlist": [],
               "staffSsoEnabled": false, "shareLinksEnabled": true},
    "sso": {"enabled": false, "issuer": null, "clientId": null},
    "injection": {"noIndex": true, "blockCrawlerUserAgents": true},
    "widget": {"enabled": true, "mcp": {"enabled": false, "allowScript": false}},
    "enabled": true, "expiresAt": null
  })");
}

/// The health endpoint of a sound instance.
Reply healthy() { return Reply::json(R"({"status":"ok","version":"1.4.2"})"); }

/// One usable PIN.
constexpr const char* onePin = R"([{"code":"K7QX","uses":0}])";

/// The doctor run against an instance that each test scripts with exactly the answers its run asks for.
class Doctor : public CommandTest {
 protected:
  /// Scripts what every checklist asks the instance first: its health endpoint, answering `health`,
  /// and the site list that proves the credential.
  void serveInstance(const Reply& health = healthy()) {
    // Looping tests script the same targets again before each run, so they depend on the newest
    // answer being the one served.
    ti.on("GET", "/healthz", health);
    ti.on("GET", std::string(api) + "/sites", Reply::json("[]"));
  }

  /// Scripts the record checks of the site "demo" that `site` describes: the record, its PINs
  /// (`pins`), which are asked only while the PIN form is a door, and its audit log.
  void serveSite(const Json& site, const std::string& pins = onePin) {
    // The whole record goes out as JSON, so a change to the site has to be made before this call.
    ti.on("GET", std::string(api) + "/sites/demo", Reply::json(site.dump()));
    const Json& access = site.at("access");
    // A public site has no gate, so public outranks pinEnabled: with both true no PIN list is
    // scripted. A record lacking either key counts as false here. This must stay in step with the
    // condition under which doctor asks for PINs.
    if (access.value("pinEnabled", false) && !access.value("public", false)) {
      ti.on("GET", std::string(api) + "/sites/demo/pins", Reply::json(pins));
    }
    // The query string is part of the scripted target; a different limit would be a different
    // target.
    ti.on("GET", std::string(api) + "/sites/demo/audit?limit=1", Reply::json("[]"));
  }

  /// Scripts the whole checklist of the site "demo" that `site` describes.
  void serveChecklist(const Json& site = soundSite(), const std::string& pins = onePin) {
    serveInstance();
    serveSite(site, pins);
  }

  /// Scripts the instance, on which the site "ghost" does not exist.
  void serveWithoutTheSite() {
    serveInstance();
    // The body's message differs from the text the report shows for a 404, so a test can tell that
    // the row uses doctor's own wording and not the server's.
    ti.on("GET", std::string(api) + "/sites/ghost", Reply::json(R"({"error":"no such site"})", 404));
  }

  /// Runs `doctor` with the admin token and `args` after the command word.
  RunResult doctor(std::vector<std::string> args) const {
    // The vector is taken by value, so putting the command word in front leaves the caller's list
    // alone. Flags the tests pass therefore come after the command word.
    args.insert(args.begin(), "doctor");
    return run(args);
  }

  /// The rows of `doctor <args> --json`.
  std::vector<Line> rows(std::vector<std::string> args) const {
    // The flag goes last, behind the slug, so these runs also depend on flags being accepted after
    // positional arguments.
    args.push_back("--json");
    return checksOf(doctor(std::move(args)));
  }

  // Compares the complete request target, query string included, not a prefix: "/" matches a
  // request for the root alone. It looks at everything the instance has recorded in this test,
  // across several runs if there were several.
  bool requested(const std::string& target) const {
    for (const Recorded& request : ti.requests()) {
      if (request.target == target) return true;
    }
    return false;
  }
};

TEST_F(Doctor, WrongArgumentCountIsAUsageErrorBeforeAnyConnectionSetting) {
  // No slug and two slugs give the same usage line, since the command takes exactly one. The check
  // needs no instance URL, which shows that arguments are judged before connection settings are.
  expectUsageErrorsWithoutConnection({
      {{"doctor"}, "doctor <slug> [--via-base] [--no-probe]"},
      {{"doctor", "demo", "other"}, "doctor <slug> [--via-base] [--no-probe]"},
  });
  // The message names the flag with one dash even though it was typed with two.
  expectUsageErrors({{{"doctor", "demo", "--deep"}, "flag provided but not defined: -deep"}});
}

TEST_F(Doctor, MissingInstanceURLIsTheConnectionErrorUnchanged) {
  // Calls the command line directly with no --url, so no setting from the fixture's helper can
  // hide the error. Exit code 1 marks a run that could not start, as opposed to 3 for a report
  // with failed checks, and the empty output shows that no partial report is printed.
  const RunResult r = cli.run({"doctor", "demo"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("quarnel: "));
}

TEST_F(Doctor, HealthyReportIsATableWithAnEmptyFirstHeadingAndTheHealthyLine) {
  serveChecklist();
  const RunResult r = doctor({"demo", "--no-probe"});

  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The base URL appears twice in the report, in the first row and in the closing line, so it is
  // taken from the running instance and spliced into the expected text.
  const std::string url = ti.url();
  // The comparison covers the full text, column widths included. Each column is as wide as its
  // longest cell plus two spaces: "skip" gives 6, and the 38 characters of "customer container has
  // no public route" give 40. Renaming that row or adding a longer one shifts every line.
  EXPECT_EQ(
      r.out,
      "      CHECK                                   DETAIL\n"
      "ok    instance reachable                      " +
          url +
          " reports version 1.4.2\n"
          "ok    admin credential                        accepted (source: flag --token)\n"
          "ok    site record                             demo → Demo Preview\n"
          "ok    hosts                                   preview.example.test\n"
          "ok    upstream                                http://web:3000\n"
          "skip  upstream alias resolves                 only answerable on the box: docker exec quarnel getent hosts web\n"
          "ok    serving window                          live, no expiry\n"
          "ok    a way in                                pin, share-links\n"
          "ok    usable PIN                              1 of 1 usable\n"
          "ok    crawler policy                          noindex + user-agent block\n"
          "ok    audit log                               readable\n"
          "skip  gate on the public hostname             --no-probe\n"
          "skip  customer container has no public route  verify in Coolify: the app must have an empty Domains/FQDN field\n"
          "\n"
          "demo looks healthy on " +
          url + "\n");
}

TEST_F(Doctor, WarningsAndSkipsStillReadHealthy) {
  Json site = soundSite();
  // These two edits give two warnings: noindex is left without the user-agent block, and a public
  // site has no gate. Together with the skipped rows they must neither raise the exit code nor
  // change the closing line.
  site["injection"]["blockCrawlerUserAgents"] = false;
  site["access"]["public"] = true;
  serveChecklist(site);

  const RunResult r = doctor({"demo", "--no-probe"});

  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, ::testing::HasSubstr("warn  crawler policy"));
  EXPECT_THAT(r.out, ::testing::EndsWith("\ndemo looks healthy on " + ti.url() + "\n"));
}

TEST_F(Doctor, FailedChecksAreCountedInTheProblemLineAndExitThree) {
  struct Case {
    Json patch;
    std::string line;
  };
  // The first patch fails just the crawler policy. The second also empties the host list and
  // disables the site, which fails hosts and serving window too, hence 3.
  const Case cases[] = {
      {R"({"injection": {"noIndex": false, "blockCrawlerUserAgents": false}})"_json, "\n1 problem(s) on demo\n"},
      {R"({"injection": {"noIndex": false, "blockCrawlerUserAgents": false}, "hosts": [], "enabled": false})"_json,
       "\n3 problem(s) on demo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    Json site = soundSite();
    // A merge patch descends into nested objects and replaces arrays whole, so the other injection
    // keys would survive a partial patch while "hosts": [] really empties the list. Starting from
    // a new sound site each time keeps one case's patch out of the next.
    site.merge_patch(c.patch);
    serveChecklist(site);

    const RunResult r = doctor({"demo", "--no-probe"});

    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "");
    // The count line follows the last row after a blank line; that blank line is the newline at
    // the start of c.line.
    EXPECT_THAT(r.out, ::testing::EndsWith("skip  customer container has no public route  verify in Coolify: the app "
                                           "must have an empty Domains/FQDN field\n" +
                                           c.line));
  }
}

TEST_F(Doctor, JsonReportHasSortedKeysAProblemCountAndNoSummaryLine) {
  serveWithoutTheSite();
  // No --no-probe is needed, because a missing site ends the checklist at its third row, before
  // the gate probe.
  const RunResult r = doctor({"ghost", "--json"});

  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  const std::string url = ti.url();
  // Compared as raw text because parsing would lose the indentation and the key order. Keys are
  // sorted at the top level (checks, instance, problems, slug), but within a check they stay in
  // the order name, status, detail. The text ends at the closing brace, which is what rules out a
  // summary line.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"name\": \"instance reachable\",\n"
            "      \"status\": \"ok\",\n"
            "      \"detail\": \"" +
                url +
                " reports version 1.4.2\"\n"
                "    },\n"
                "    {\n"
                "      \"name\": \"admin credential\",\n"
                "      \"status\": \"ok\",\n"
                "      \"detail\": \"accepted (source: flag --token)\"\n"
                "    },\n"
                "    {\n"
                "      \"name\": \"site record\",\n"
                "      \"status\": \"fail\",\n"
                "      \"detail\": \"404 not found — no such site, PIN, share link or ticket on this instance\"\n"
                "    }\n"
                "  ],\n"
                "  \"instance\": \"" +
                url +
                "\",\n"
                "  \"problems\": 1,\n"
                "  \"slug\": \"ghost\"\n"
                "}\n");
}

TEST_F(Doctor, JqRunsOnTheReportAndTheExitCodeStaysThree) {
  serveWithoutTheSite();
  // --jq works without --json. The filter yields two results, printed one per line, and the string
  // comes out without quotes. The exit code still reflects the failed check and not the success of
  // the filter.
  const RunResult r = doctor({"ghost", "--jq", ".problems, (.checks[] | select(.status == \"fail\") | .name)"});

  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "1\nsite record\n");
}

TEST_F(Doctor, JsonReportOfAHealthySiteCountsNoProblems) {
  serveChecklist();
  const RunResult r = doctor({"demo", "--no-probe", "--json"});

  EXPECT_EQ(r.code, 0);
  const Json report = Json::parse(r.out);
  EXPECT_EQ(report.at("problems"), Json(0));
  EXPECT_EQ(report.at("slug"), "demo");
  // The same 13 rows as in the table report for the sound site. The magic-link, SSO and two widget
  // rows are conditional and this record triggers none of them.
  EXPECT_EQ(report.at("checks").size(), 13u);
}

TEST(DoctorUnanswered, AnInstanceThatDoesNotAnswerFailsTheFirstThreeRowsAndEndsThere) {
  // No scripted instance is wanted here, so the test is a plain TEST with its own Cli and not part
  // of the fixture.
  Cli cli;
  // The test relies on nothing listening on port 1 of the loopback address, so that each request
  // fails to connect.
  const RunResult r = cli.run({"--url", "http://127.0.0.1:1", "doctor", "demo", "--json"});

  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  const std::vector<Line> lines = checksOf(r);
  // An assertion and not an expectation, because the lines below index the first three rows and
  // would read past the end of a shorter list.
  ASSERT_THAT(namesOf(lines), ElementsAre("instance reachable", "admin credential", "site record"));
  EXPECT_THAT(lines[0].detail, StartsWith("http://127.0.0.1:1/healthz unreachable: "));
  EXPECT_THAT(lines[1].detail, StartsWith("GET http://127.0.0.1:1/_quarnel/api/v1/sites: "));
  EXPECT_THAT(lines[2].detail, StartsWith("GET http://127.0.0.1:1/_quarnel/api/v1/sites/demo: "));
  for (const Line& line : lines) {
    EXPECT_EQ(line.status, "fail");
    // Transport errors may have wording that varies, so just their start is matched above. What
    // must hold for any wording is that the detail stays on one line, since a line break would
    // split a table row.
    EXPECT_EQ(line.detail.find('\n'), std::string::npos) << line;
  }
  // The first newline ends the last row and the second is the blank line before the count.
  EXPECT_THAT(cli.run({"--url", "http://127.0.0.1:1", "doctor", "demo"}).out,
              ::testing::EndsWith("\n\n3 problem(s) on demo\n"));
}

TEST_F(Doctor, EveryConditionalRowAppearsInItsFixedPlace) {
  Json site = soundSite();
  // Each value switches on one conditional row: magic links with the still empty allowlist,
  // enabled SSO, allowScript for "widget run_js", and an enabled bridge under a disabled widget
  // for "widget config". PINs stay on and the site stays gated, so "usable PIN" is there as well,
  // making 17 rows.
  site.merge_patch(R"({
    "access": {"magicLinkEnabled": true},
    "sso": {"enabled": true, "issuer": "https://id.example.test", "clientId": "preview", "requiredRole": "reviewer"},
    "widget": {"enabled": false, "mcp": {"enabled": true, "allowScript": true}}
  })"_json);
  serveChecklist(site);

  EXPECT_THAT(namesOf(rows({"demo", "--no-probe"})),
              ElementsAre("instance reachable", "admin credential", "site record", "hosts", "upstream",
                          "upstream alias resolves", "serving window", "a way in", "usable PIN", "magic-link allowlist",
                          "customer SSO", "crawler policy", "widget run_js", "widget config", "audit log",
                          "gate on the public hostname", "customer container has no public route"));
}

TEST_F(Doctor, ASiteRecordThatCannotBeReadEndsTheChecklist) {
  serveWithoutTheSite();
  // Valid JSON with a success status, but hosts is a string where a list is expected. It has to be
  // reported as a wrong shape, not as a missing site.
  ti.on("GET", std::string(api) + "/sites/shape", Reply::json(R"({"hosts": "preview.example.test"})"));
  struct Case {
    std::string slug;
    std::string detailStart;
  };
  // The record can fail at three stages. A blank or malformed slug is turned down by its own
  // message, an unknown one gets the server's 404, and an answer of the wrong type fails while it
  // is being read. In the last case just the fixed start is matched, as the rest is the reader's
  // own error text.
  const Case cases[] = {
      {"   ", "no slug given"},
      {"a b", "\"a b\" is not a slug"},
      {"ghost", "404 not found — no such site, PIN, share link or ticket on this instance"},
      {"shape", "GET " + ti.url() + api + "/sites/shape answered something that is not the documented shape: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    const std::vector<Line> lines = rows({c.slug});
    // Asserted because lines[2] is read below. The exact list also proves that no later record
    // check ran on a record that was never obtained.
    ASSERT_THAT(namesOf(lines), ElementsAre("instance reachable", "admin credential", "site record"));
    EXPECT_EQ(lines[2].status, "fail");
    EXPECT_THAT(lines[2].detail, StartsWith(c.detailStart));
    EXPECT_EQ(lines[2].detail.find('\n'), std::string::npos);
  }
  EXPECT_FALSE(requested("/sites/a%20b"));
  EXPECT_FALSE(requested("/"));
}

TEST_F(Doctor, AnEmptySiteAnswerIsCheckedAsAnEmptyRecord) {
  serveInstance();
  // An empty body counts as a record with default values, not as a read error. With no PIN form
  // enabled in such a record, doctor asks for no PIN list, so none is scripted.
  ti.on("GET", std::string(api) + "/sites/demo", Reply::json(""));
  ti.on("GET", std::string(api) + "/sites/demo/audit?limit=1", Reply::json("[]"));

  const std::vector<Line> lines = rows({"demo", "--no-probe"});

  // The left side of the arrow is the slug in the record, empty here, not the "demo" typed on the
  // command line. A blank display name is shown as "-".
  EXPECT_EQ(rowNamed(lines, "site record"), (Line{"site record", "ok", " → -"}));
  EXPECT_EQ(rowNamed(lines, "hosts"), (Line{"hosts", "fail", "no hostname — nothing routes to this site"}));
  EXPECT_EQ(lines.back().name, "customer container has no public route");
}

// The expiry cases fix the run's clock at 2026-06-01 12:00:00Z. One second earlier is expired,
// that very instant still counts as live and merely warns, and 2026-06-08 12:00Z, exactly seven
// days on, is already outside "within a week". Seconds are cut, not rounded, when printed:
// 11:59:59 shows as 11:59Z. Changing the clock breaks these rows.
TEST_F(Doctor, RecordChecksFollowTheirRules) {
  // One case patches the sound site and looks at a single row, so the same patch may appear under
  // several checks. SSO enabled without issuer and clientId, for example, fails its own row, and
  // under "a way in" it does not count as a door.
  struct Case {
    std::string check;
    Json patch;
    // Holds nullopt when the row must be missing from the report altogether, which is different
    // from a row with status "skip".
    std::optional<Line> expected;
    std::optional<std::string> pins = std::nullopt;  // one usable PIN unless given
  };
  const auto row = [](const char* name, const char* status, std::string detail) {
    return std::optional<Line>(Line{name, status, std::move(detail)});
  };
  const std::string noPin = "the PIN form is the only door and no PIN exists — `quarnel pin create demo`";
  // Two PINs on record, none usable. The status depends on the other doors: with share links off
  // and no other door the row fails, while enabling magic links lowers it to a warning. A PIN also
  // stops being usable by expiry or by spent uses: of A (expired), B (3 of 3 used) and C (2 of 3
  // used), C alone remains, hence "1 of 3 usable".
  const std::string revoked = R"([{"code":"A","revoked":true},{"code":"B","revoked":true}])";
  // Host names are judged as Unicode. É, Ü and the Kelvin sign U+212A have lowercase forms and are
  // flagged, while ß and 日本 pass. Duplicates are found after IDNA conversion, so bücher.example
  // equals xn--bcher-kva.example but not bucher.example, and each pair reads first spelling =
  // later spelling. Ports run from 1 to 65535, with 0, -80 and 65536 refused. An upstream host of
  // one space is not empty and passes, though the skipped alias row prints it as "-".
  const Case cases[] = {
      {"site record", R"({"displayName": "  "})"_json, row("site record", "ok", "demo → -")},
      {"hosts", R"({"hosts": []})"_json, row("hosts", "fail", "no hostname — nothing routes to this site")},
      {"hosts", R"({"hosts": ["a.example.test", "Preview.example.test", "b.example.test", "WWW.example.test"]})"_json,
       row("hosts", "warn",
           "not lowercase: Preview.example.test, WWW.example.test (hostnames are lowercased on load)")},
      {"hosts", R"({"hosts": ["a.example.test", "b.example.test"]})"_json,
       row("hosts", "ok", "a.example.test, b.example.test")},
      {"hosts",
       R"({"hosts": ["Über.example.test", "über.example.test", "cafÉ.test", "straße.test", "\u212A.test"]})"_json,
       row("hosts", "warn",
           "not lowercase: Über.example.test, cafÉ.test, \u212A.test (hostnames are lowercased on load)")},
      {"hosts", R"({"hosts": ["café.test", "日本.test", "ß.test"]})"_json,
       row("hosts", "ok", "café.test, 日本.test, ß.test")},
      {"hosts", R"({"hosts": ["bücher.example", "a.example.test", "xn--bcher-kva.example", "a.example.test"]})"_json,
       row("hosts", "warn",
           "listed more than once: bücher.example = xn--bcher-kva.example, a.example.test = a.example.test")},
      {"hosts", R"({"hosts": ["bücher.example", "bucher.example", "xn--bcher-kva.example.test"]})"_json,
       row("hosts", "ok", "bücher.example, bucher.example, xn--bcher-kva.example.test")},
      {"upstream", R"({"upstream": {"host": ""}})"_json,
       row("upstream", "fail", "upstream.host is empty — it is the container's docker network alias")},
      {"upstream", R"({"upstream": {"port": 0}})"_json, row("upstream", "fail", "port 0 is not a port")},
      {"upstream", R"({"upstream": {"port": -80}})"_json, row("upstream", "fail", "port -80 is not a port")},
      {"upstream", R"({"upstream": {"port": 65536}})"_json, row("upstream", "fail", "port 65536 is not a port")},
      {"upstream", R"({"upstream": {"scheme": "https", "port": 65535}})"_json,
       row("upstream", "ok", "https://web:65535")},
      {"upstream", R"({"upstream": {"host": " "}})"_json, row("upstream", "ok", "http:// :3000")},
      {"upstream alias resolves", R"({"upstream": {"host": " "}})"_json,
       row("upstream alias resolves", "skip", "only answerable on the box: docker exec quarnel getent hosts -")},
      {"serving window", R"({"enabled": false, "expiresAt": "2026-05-01T00:00:00Z"})"_json,
       row("serving window", "fail", "enabled=false — every visitor gets 503")},
      {"serving window", R"({"expiresAt": "2026-06-01T11:00:00Z"})"_json,
       row("serving window", "fail", "expired 2026-06-01 11:00Z — every visitor gets 503")},
      {"serving window", R"({"expiresAt": "2026-06-01T11:59:59Z"})"_json,
       row("serving window", "fail", "expired 2026-06-01 11:59Z — every visitor gets 503")},
      {"serving window", R"({"expiresAt": "2026-06-01T12:00:00Z"})"_json,
       row("serving window", "warn", "expires 2026-06-01 12:00Z (within a week)")},
      {"serving window", R"({"expiresAt": "2026-06-07T12:00:00Z"})"_json,
       row("serving window", "warn", "expires 2026-06-07 12:00Z (within a week)")},
      {"serving window", R"({"expiresAt": "2026-06-08T12:00:00Z"})"_json,
       row("serving window", "ok", "live until 2026-06-08 12:00Z")},
      {"serving window", R"({"expiresAt": "2026-06-09T12:00:00Z"})"_json,
       row("serving window", "ok", "live until 2026-06-09 12:00Z")},
      {"a way in", R"({"access": {"public": true}})"_json,
       row("a way in", "warn", "public — no gate at all; only the crawler policy applies")},
      {"a way in", R"({"access": {"pinEnabled": false, "shareLinksEnabled": false}, "sso": {"enabled": true}})"_json,
       row("a way in", "fail", "every door is closed: nobody can reach this site")},
      {"a way in",
       R"({"access": {"magicLinkEnabled": true, "staffSsoEnabled": true},
           "sso": {"enabled": true, "issuer": "https://id.example.test", "clientId": "c"}})"_json,
       row("a way in", "ok", "pin, magic-link, customer-sso, staff-sso, share-links")},
      {"usable PIN", R"({"access": {"public": true}})"_json, std::nullopt},
      {"usable PIN", R"({"access": {"pinEnabled": false}})"_json, std::nullopt},
      {"usable PIN", R"({"access": {"shareLinksEnabled": false}})"_json,
       row("usable PIN", "fail", "the PIN form is the only door and all 2 PINs are revoked, expired or spent"),
       revoked},
      {"usable PIN", R"({"access": {"shareLinksEnabled": false, "magicLinkEnabled": true}})"_json,
       row("usable PIN", "warn", "no usable PIN (2 on record); the other doors still work"), revoked},
      {"usable PIN", R"({"access": {"shareLinksEnabled": false}})"_json, row("usable PIN", "fail", noPin), "[]"},
      {"usable PIN", R"({"access": {"shareLinksEnabled": false}})"_json, row("usable PIN", "fail", noPin), ""},
      {"usable PIN", R"({})"_json, row("usable PIN", "warn", "no usable PIN (0 on record); the other doors still work"),
       "[]"},
      {"usable PIN", R"({})"_json, row("usable PIN", "ok", "1 of 3 usable"),
       R"([{"code":"A","expiresAt":"2026-06-01T11:59:59Z"},{"code":"B","maxUses":3,"uses":3},
           {"code":"C","maxUses":3,"uses":2}])"},
      {"magic-link allowlist", R"({"access": {"magicLinkEnabled": true, "public": true}})"_json,
       row("magic-link allowlist", "warn",
           "magic links are on with an empty allowlist — anyone who guesses an address is let in")},
      {"magic-link allowlist", R"({"access": {"magicLinkEnabled": true, "emailAllowlist": ["@example.test"]}})"_json,
       std::nullopt},
      {"customer SSO", R"({"sso": {"enabled": true}})"_json,
       row("customer SSO", "fail",
           "sso.enabled with no issuer and clientId — the gate hides the button rather than erroring")},
      {"customer SSO", R"({"sso": {"enabled": true, "issuer": "  ", "clientId": "c"}})"_json,
       row("customer SSO", "fail", "sso.enabled with no issuer — the gate hides the button rather than erroring")},
      {"customer SSO", R"({"sso": {"enabled": true, "issuer": "https://id.example.test"}})"_json,
       row("customer SSO", "fail", "sso.enabled with no clientId — the gate hides the button rather than erroring")},
      {"customer SSO", R"({"sso": {"enabled": true, "issuer": " https://id.example.test ", "clientId": "c"}})"_json,
       row("customer SSO", "warn",
           "anyone https://id.example.test authenticates is let in — no requiredRole, no allowedDomains")},
      {"customer SSO",
       R"({"sso": {"enabled": true, "issuer": "https://id.example.test", "clientId": "c", "requiredRole": "qa"}})"_json,
       row("customer SSO", "ok",
           "https://id.example.test — https://preview.example.test/_quarnel/signin-sso must be a registered redirect "
           "URI")},
      {"customer SSO",
       R"({"hosts": [], "sso": {"enabled": true, "issuer": "https://id.example.test", "clientId": "c",
           "allowedDomains": ["example.test"]}})"_json,
       row("customer SSO", "ok",
           "https://id.example.test — https://<host>/_quarnel/signin-sso must be a registered redirect URI")},
      {"customer SSO", R"({"sso": {"enabled": false, "issuer": "https://id.example.test"}})"_json, std::nullopt},
      {"crawler policy", R"({"injection": {"blockCrawlerUserAgents": false}})"_json,
       row("crawler policy", "warn", "blockCrawlerUserAgents is off; noindex is advisory for AI crawlers")},
      {"crawler policy", R"({"injection": {"noIndex": false}})"_json,
       row("crawler policy", "warn", "noIndex is off; only the user-agent block stands between this and Google")},
      {"crawler policy", R"({"injection": {"noIndex": false, "blockCrawlerUserAgents": false}})"_json,
       row("crawler policy", "fail", "noIndex and blockCrawlerUserAgents are both off — this site can be indexed")},
      {"widget run_js", R"({"widget": {"enabled": false, "mcp": {"allowScript": true}}})"_json,
       row("widget run_js", "warn", "allowScript is on — the connector URL is an execution credential on this origin")},
      {"widget config", R"({"widget": {"enabled": false, "mcp": {"allowScript": true}}})"_json, std::nullopt},
      {"widget config", R"({"widget": {"enabled": false, "mcp": {"enabled": true}}})"_json,
       row("widget config", "warn",
           "widget.mcp.enabled with widget.enabled=false — the bridge has no page to attach to")},
      {"widget config", R"({"widget": {"enabled": true, "mcp": {"enabled": true}}})"_json, std::nullopt},
  };
  for (const Case& c : cases) {
    // Many cases share a check name, so the trace adds the patch and the PIN list to tell a
    // failing one apart.
    SCOPED_TRACE(c.check + " " + c.patch.dump() + " pins " + c.pins.value_or(onePin));
    Json site = soundSite();
    // Keys the patch leaves out keep their sound values. Switching off noIndex alone therefore
    // still leaves the user-agent block on and gives a warning; the failure needs both named in
    // the patch.
    site.merge_patch(c.patch);
    // An explicitly empty string is a given value, so value_or passes it on and the instance
    // answers with an empty body. That must read the same as an empty list of PINs.
    serveChecklist(site, c.pins.value_or(onePin));

    EXPECT_EQ(rowNamed(rows({"demo", "--no-probe"}), c.check), c.expected);
  }
}

TEST_F(Doctor, ThePinHintNamesTheSlugAsTyped) {
  Json site = soundSite();
  // Closing share links leaves the PIN form as the sole door, which the hint needs: with another
  // door open the row would warn with different text.
  site["access"]["shareLinksEnabled"] = false;
  serveChecklist(site, "[]");

  // The slug has a leading space. The requests go to the scripted "/sites/demo", so it is trimmed
  // for the path, but the hint and the report's slug keep it; that is why two spaces stand before
  // "demo" in the expected hint.
  const RunResult r = doctor({" demo", "--no-probe", "--json"});

  EXPECT_EQ(rowNamed(checksOf(r), "usable PIN")->detail,
            "the PIN form is the only door and no PIN exists — `quarnel pin create  demo`");
  EXPECT_EQ(Json::parse(r.out).at("slug"), " demo");
}

TEST_F(Doctor, FailedRequestsFailTheirRowWithTheErrorsFirstLineAndTheRunGoesOn) {
  ti.on("GET", "/healthz", healthy());
  // The rejected site list fails the credential row without stopping the run: the site record is
  // still requested and answers normally.
  ti.on("GET", std::string(api) + "/sites", Reply::json(R"({"error":"token expired"})", 401));
  ti.on("GET", std::string(api) + "/sites/demo", Reply::json(soundSite().dump()));
  // For a 500 the row carries the server's own message. The 401 and 403 bodies are replaced by a
  // fixed sentence about the credential, so their messages do not appear in the expected rows.
  ti.on("GET", std::string(api) + "/sites/demo/pins", Reply::json(R"({"error":"database is locked"})", 500));
  ti.on("GET", std::string(api) + "/sites/demo/audit?limit=1", Reply::json(R"({"error":"no audit"})", 403));

  const std::vector<Line> lines = rows({"demo", "--no-probe"});

  EXPECT_EQ(rowNamed(lines, "admin credential"),
            (Line{"admin credential", "fail", "401 unauthorized — the instance rejected the admin credential"}));
  EXPECT_EQ(rowNamed(lines, "usable PIN"),
            (Line{"usable PIN", "fail", "500 internal server error — database is locked"}));
  EXPECT_EQ(rowNamed(lines, "audit log"),
            (Line{"audit log", "fail", "403 forbidden — the instance rejected the admin credential"}));
  // The final row being present shows that three failed requests did not cut the checklist short.
  EXPECT_EQ(lines.back().name, "customer container has no public route");
}

TEST_F(Doctor, AdminCredentialNamesTheTokenSource) {
  serveChecklist();
  // Run without --token, which the fixture's doctor() would supply, so the source reads "none".
  // --json stands before the command word here and must work there too.
  const RunResult r = cli.run({"--url", ti.url(), "--json", "doctor", "demo", "--no-probe"});

  EXPECT_EQ(rowNamed(checksOf(r), "admin credential"), (Line{"admin credential", "ok", "accepted (source: none)"}));
  // The header has to be absent, not present with an empty value.
  for (const Recorded& request : ti.requests()) EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

TEST_F(Doctor, HealthProbeOutcomes) {
  // Failed probes name the full health URL, while successful ones name just the base URL.
  const std::string health = ti.url() + "/healthz";
  struct Case {
    Reply reply;
    Line expected;
  };
  // Extra fields such as uptime are ignored and a blank version prints as "-", yet a version that
  // is a number makes the answer unrecognisable. The HTTP status is judged before the body: the
  // last case says "ok" in its body and is still reported as "answered 500".
  const Case cases[] = {
      {Reply::json(R"({"status":"ok","version":"1.4.2","uptime":3})"),
       {"instance reachable", "ok", ti.url() + " reports version 1.4.2"}},
      {Reply::json(R"({"status":"ok","version":"  "})"), {"instance reachable", "ok", ti.url() + " reports version -"}},
      {Reply::json(R"({"status":"degraded","version":"1.4.2"})"),
       {"instance reachable", "fail", health + " reports status \"degraded\""}},
      {Reply::html("<html><body>It works</body></html>"),
       {"instance reachable", "fail", health + " answered something that is not quarnel's health probe"}},
      {Reply::json(R"({"status":"ok","version":1})"),
       {"instance reachable", "fail", health + " answered something that is not quarnel's health probe"}},
      {Reply::json(R"({"status":"ok"})", 500), {"instance reachable", "fail", health + " answered 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // Just the health answer varies. The site stays sound, so the last row must be reached however
    // the probe turned out.
    serveInstance(c.reply);
    serveSite(soundSite());

    const std::vector<Line> lines = rows({"demo", "--no-probe"});

    EXPECT_EQ(lines.front(), c.expected);
    EXPECT_EQ(lines.back().name, "customer container has no public route");
  }
}

TEST_F(Doctor, HealthProbeFollowsRedirectsAndSendsNoHeadersOfItsOwn) {
  // A relative redirect target, which the probe has to resolve against the instance's address.
  serveInstance(Reply::redirect("/status/health", 307));
  serveSite(soundSite());
  ti.on("GET", "/status/health", Reply::json(R"({"status":"ok","version":"2.0.0"})"));

  EXPECT_EQ(rows({"demo", "--no-probe"}).front(),
            (Line{"instance reachable", "ok", ti.url() + " reports version 2.0.0"}));
  for (const Recorded& request : ti.requests()) {
    // The API requests are passed over because this run has an admin token, which they may carry.
    // Both hops of the probe are examined, so a header added after the redirect would be noticed
    // as well.
    if (request.target != "/healthz" && request.target != "/status/health") continue;
    EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.target;
    EXPECT_EQ(request.header("User-Agent"), std::nullopt) << request.target;
  }
}

TEST_F(Doctor, HealthProbeKeepsTheBaseURLsPathAndCleansIt) {
  struct Case {
    std::string path;
    std::string health;
  };
  // Cleaning works on the joined path: in "/gw//inner/./x/.." the doubled slash collapses, "."
  // disappears and "x/.." cancels out, which leaves "/gw/inner" in front of "/healthz".
  const Case cases[] = {{"/gw", "/gw/healthz"}, {"/gw//inner/./x/..", "/gw/inner/healthz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The API routes are not scripted under this base path, so the later rows are of no interest
    // and just the first one is compared.
    ti.on("GET", c.health, Reply::json(R"({"status":"ok","version":"3.1"})"));

    const RunResult r = cli.run({"--url", ti.url() + c.path, "--json", "doctor", "demo", "--no-probe"});

    // The row repeats the base URL as it was typed; cleaning affects the request and not the text
    // shown.
    EXPECT_EQ(checksOf(r).front(), (Line{"instance reachable", "ok", ti.url() + c.path + " reports version 3.1"}));
    EXPECT_TRUE(requested(c.health));
  }
}

TEST_F(Doctor, NoProbeSkipsTheHostnamesButNotTheHealthEndpoint) {
  serveChecklist();
  // Given both flags, --no-probe wins over --via-base and nothing is asked at the root path.
  const std::vector<Line> lines = rows({"demo", "--no-probe", "--via-base"});

  // The gate row is second to last, since the row about the container's public route closes the
  // list.
  EXPECT_EQ(lines[lines.size() - 2], (Line{"gate on the public hostname", "skip", "--no-probe"}));
  EXPECT_TRUE(requested("/healthz"));
  EXPECT_FALSE(requested("/"));
}

TEST_F(Doctor, OneRunSharesOneConnection) {
  serveChecklist();
  ti.on("GET", "/", Reply::redirect("/_quarnel/gate?next=%2F"));
  ti.on("GET", "/_quarnel/gate?next=%2F", Reply::html("<form method=post></form>"));

  // With --via-base the gate probe goes to the scripted instance, so its requests are recorded
  // there beside the API calls.
  const RunResult r = doctor({"demo", "--via-base"});

  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> targets;
  for (const Recorded& request : ti.requests()) targets.push_back(request.target);
  // The complete sequence in order: health, credential, record, PINs, audit log, then the gate
  // probe and the redirect it follows. An additional or repeated request would break the match.
  EXPECT_THAT(targets, ElementsAre("/healthz", "/_quarnel/api/v1/sites", "/_quarnel/api/v1/sites/demo",
                                   "/_quarnel/api/v1/sites/demo/pins", "/_quarnel/api/v1/sites/demo/audit?limit=1", "/",
                                   "/_quarnel/gate?next=%2F"));
  // Seven requests over one connection: the health probe, the API calls and the gate probe have to
  // share it, and a client of its own for any of them would raise the count.
  EXPECT_EQ(ti.connections(), 1u);
}

}  // namespace
}  // namespace quarnel::testing
