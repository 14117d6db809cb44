/*
 * Runs site export, diff and apply against a scripted instance and checks exit codes, both output
 * streams and the requests that arrived. A test first registers the replies by method and target,
 * then runs a command, then looks at the recorded requests, which pile up over all runs of that
 * test. The shared file and records are matched so that one plan holds an addition, a change and a
 * site only the instance has. Exit code 0 means done or nothing to do, 3 that a diff found
 * differences, 1 a refusal, and 2 a failed write or a record that cannot be exported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "support/command_fixture.h"

namespace quarnel {
namespace {

using testing::Recorded;
using testing::Reply;
using testing::RunResult;
using testing::UsageCase;

// A plain character pointer, so a longer target needs std::string around it first: two pointers
// cannot be joined with a plus sign.
constexpr const char* sitesTarget = "/_quarnel/api/v1/sites";

/// A site on the instance with members the file leaves out: what the instance owns, and a member
/// this client does not know.
const std::string docsRecord = R"json({
  "slug": "docs", "displayName": "Docs", "hosts": ["docs.test"],
  "upstream": {"scheme": "http", "host": "docs-web", "port": 3000, "preserveHost": false},
  "access": {"pinEnabled": true, "sessionHours": 24},
  "sso": {"enabled": false, "hasClientSecret": false},
  "enabled": true, "expiresAt": "2026-09-01T12:00:00+02:00",
  "createdAt": "2026-05-01T08:00:00Z", "updatedAt": "2026-05-02T08:00:00Z",
  "futureFeature": {"level": 3}
})json";

// Its slug is missing from planFile, so the plan lists it under keep, or under remove with
// --prune.
const std::string oldRecord =
    R"json({"slug": "old", "hosts": ["old.test"], "upstream": {"host": "old-web", "port": 80}})json";

/// A file that adds "new", changes two fields of "docs" (its expiry is the same instant, written in
/// UTC), and does not hold "old".
const std::string planFile = R"json({"sites": [
  {"slug": "new", "hosts": ["new.test"], "upstream": {"host": "new-web", "port": 8080}},
  {"slug": "docs", "displayName": "Docs v2", "access": {"sessionHours": 72},
   "expiresAt": "2026-09-01T10:00:00Z", "upstream": {"port": 3000}}
]})json";

// The part of the diff that is the same with and without --prune. Additions come before changes,
// although "docs" sorts before "new". The port (3000 on both sides) and the expiry (12:00 at
// +02:00 is 10:00 UTC) are left out because they do not differ.
const std::string planText =
    "add new\n"
    "    hosts: [\"new.test\"]\n"
    "    upstream.host: \"new-web\"\n"
    "    upstream.port: 8080\n"
    "change docs\n"
    "    displayName: \"Docs\" → \"Docs v2\"\n"
    "    access.sessionHours: 24 → 72\n";

/// Every request the instance received, as "METHOD target" lines.
std::vector<std::string> requestLines(const testing::TestInstance& instance) {
  std::vector<std::string> lines;
  // Comparing the whole list checks the order of the requests and also that no further one was
  // sent.
  for (const Recorded& r : instance.requests()) lines.push_back(r.method + " " + r.target);
  return lines;
}

// Adds to the command fixture what these tests share: a sites file on disk, an instance with two
// sites, and a way to read back what was sent. Replies have to be registered before the run that
// needs them.
class SiteSync : public testing::CommandTest {
 protected:
  /// Writes `text` to a file of the scratch directory and returns its path.
  std::string file(const std::string& text, const std::string& name = "sites.json") const {
    // Calls without a name share one path, so a test that needs several files at once has to name
    // them.
    const std::string path = cli.dir() + "/" + name;
    testing::writeFile(path, text);
    return path;
  }

  /// The instance holds "docs" and "old".
  void twoSites() { ti.on("GET", sitesTarget, Reply::json("[" + oldRecord + "," + docsRecord + "]")); }

  /// The body of the request for `method` and `target`, parsed; null when none came.
  Json bodyOf(const std::string& method, const std::string& target) const {
    // Gives the first match only; the body of a repeated request would go unseen.
    for (const Recorded& r : ti.requests()) {
      if (r.method == method && r.target == target) return Json::parse(r.body);
    }
    // ADD_FAILURE marks the test as failed and goes on. The fatal macros return without a value,
    // so they do not compile in a function that returns one.
    ADD_FAILURE() << "no " << method << " " << target;
    return nullptr;
  }
};

// ---- site export ----

TEST_F(SiteSync, ExportWritesTheWritableFieldsOfEverySiteSortedBySlugInTableOrder) {
  // "docs" is served before "alpha", so the order in the output shows the sorting. The locale of
  // one blank is the text that has to be left out.
  ti.on("GET", sitesTarget, Reply::json("[" + docsRecord + R"(, {"slug": "alpha", "hosts": [],
      "theme": {"accent": "#fff", "locale": " ", "title": "A"}, "requestLog": {"enabled": true},
      "analytics": {"consent": {"mirror": true}}, "sso": {"hasClientSecret": true}}])"));

  const RunResult r = run({"site", "export"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Absent optional texts and times are written as null; absent flags, numbers and lists, and a blank
  // text that `site set` could not write, are left out; so are the secret and what the instance owns.
  const std::string nulls =
      R"(      "sso": {
        "label": null,
        "issuer": null,
        "clientId": null,
        "requiredRole": null
      },
      "injection": {
        "bannerText": null,
        "bannerHref": null,
        "headHtml": null,
        "bodyHtml": null
      },
      "widget": {
        "tickets": {
          "webhookUrl": null
        }
      },
)";
  // Compared byte for byte, so indentation and the order of groups count. The expiry keeps the
  // +02:00 spelling of the instance and is not rewritten in UTC. "docs" gets null for the absent
  // title, subtitle and logoUrl but no accent or locale, since those two cannot be null.
  EXPECT_EQ(r.out, R"({
  "sites": [
    {
      "slug": "alpha",
      "hosts": [],
      "expiresAt": null,
)" + nulls + R"(      "requestLog": {
        "enabled": true
      },
      "analytics": {
        "consent": {
          "mirror": true
        }
      },
      "theme": {
        "title": "A",
        "subtitle": null,
        "logoUrl": null,
        "accent": "#fff"
      }
    },
    {
      "slug": "docs",
      "displayName": "Docs",
      "hosts": [
        "docs.test"
      ],
      "enabled": true,
      "expiresAt": "2026-09-01T12:00:00+02:00",
      "upstream": {
        "scheme": "http",
        "host": "docs-web",
        "port": 3000,
        "preserveHost": false
      },
      "access": {
        "pinEnabled": true,
        "sessionHours": 24
      },
      "sso": {
        "enabled": false,
        "label": null,
        "issuer": null,
        "clientId": null,
        "requiredRole": null
      },
      "injection": {
        "bannerText": null,
        "bannerHref": null,
        "headHtml": null,
        "bodyHtml": null
      },
      "widget": {
        "tickets": {
          "webhookUrl": null
        }
      },
      "theme": {
        "title": null,
        "subtitle": null,
        "logoUrl": null
      }
    }
  ]
}
)");
}

TEST_F(SiteSync, ExportOfNamedSitesReadsOnlyThoseAndRefusesOneTheInstanceLacks) {
  // Each named site has its own target here, and no reply is registered for the list of all sites.
  ti.on("GET", std::string(sitesTarget) + "/old", Reply::json(oldRecord));
  ti.on("GET", std::string(sitesTarget) + "/docs", Reply::json(docsRecord));
  ti.on("GET", std::string(sitesTarget) + "/gone", Reply::json(R"({"error": "no site"})", 404));

  // "old" is named twice and out of order; the output holds it once, after "docs".
  const RunResult named = run({"site", "export", "old", "docs", "old"});
  EXPECT_EQ(named.code, 0) << named.err;
  // Taken by value: the parsed document is a temporary that is gone after this statement, and a
  // reference into it would dangle.
  const Json sites = Json::parse(named.out)["sites"];
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0]["slug"], "docs");
  EXPECT_EQ(sites[1]["slug"], "old");

  // "docs" can be read, yet nothing is printed: output starts only when every named site was
  // found, so a failed export leaves no partial file behind.
  const RunResult missing = run({"site", "export", "docs", "gone"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "quarnel: no site \"gone\" on this instance\n");
}

// An instance without sites still gives a complete document that can be parsed, not empty output.
TEST_F(SiteSync, ExportOfAnEmptyInstanceIsAnEmptyList) {
  ti.on("GET", sitesTarget, Reply::json("[]"));
  const RunResult r = run({"site", "export"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"sites\": []\n}\n");
}

// The port is the text "3000". Text typed for an assignment would be converted, but a JSON value
// must already have the field's type. One such value stops the whole export.
TEST_F(SiteSync, ExportRefusesAValueAFileCouldNotHold) {
  ti.on("GET", sitesTarget, Reply::json(R"([{"slug": "odd", "upstream": {"port": "3000"}}])"));
  const RunResult r = run({"site", "export"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quarnel: the instance's site \"odd\" holds upstream.port: \"3000\" is not a whole number, which a sites "
            "file cannot hold\n");
}

// ---- site diff ----

TEST_F(SiteSync, DiffSaysSiteBySiteWhatApplyWouldDoAndExits3) {
  twoSites();
  const std::string path = file(planFile);

  // Without --prune the site is listed as kept and counted only in the brackets, not among the
  // steps. The exit code 3 tells a script that there are differences.
  const RunResult kept = run({"site", "diff", path});
  EXPECT_EQ(kept.code, 3);
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(kept.out, planText +
                          "keep old  (only on the instance; --prune removes it)\n"
                          "1 to add, 1 to change (1 only on the instance, kept)\n");

  const RunResult pruned = run({"site", "diff", path, "--prune"});
  EXPECT_EQ(pruned.code, 3);
  EXPECT_EQ(pruned.out, planText + "remove old\n1 to add, 1 to change, 1 to remove\n");
  // Two runs, one GET each: diff writes nothing, even with --prune.
  EXPECT_EQ(requestLines(ti), std::vector<std::string>(2, std::string("GET ") + sitesTarget));
}

TEST_F(SiteSync, DiffColoursTheStepsOnATerminal) {
  twoSites();
  cli.stdoutIsTerminal = true;
  const RunResult r = run({"site", "diff", file(planFile), "--prune"});
  EXPECT_EQ(r.code, 3);
  // Only the verb is coloured, green for add, yellow for change and red for remove; the reset
  // comes before the slug.
  EXPECT_NE(r.out.find("\x1b[32madd\x1b[0m new\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[33mchange\x1b[0m docs\n"), std::string::npos);
  EXPECT_NE(r.out.find("\x1b[31mremove\x1b[0m old\n"), std::string::npos);

  // NO_COLOR wins over the terminal, and the search is for the escape byte itself, so no colour
  // code of any kind may be left.
  cli.env["NO_COLOR"] = "1";
  EXPECT_EQ(run({"site", "diff", file(planFile), "--prune"}).out.find('\x1b'), std::string::npos);
}

TEST_F(SiteSync, DiffWithJsonPrintsThePlan) {
  twoSites();
  const RunResult r = run({"--json", "site", "diff", file(planFile)});
  EXPECT_EQ(r.code, 3);
  // All four lists are present even when empty, as "remove" is here. An added field has only
  // "new", a changed one "old" and "new". Parsing both sides keeps the layout out of the
  // comparison.
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({
    "add": [{"slug": "new", "fields": [{"path": "hosts", "new": ["new.test"]},
                                        {"path": "upstream.host", "new": "new-web"},
                                        {"path": "upstream.port", "new": 8080}]}],
    "change": [{"slug": "docs", "fields": [{"path": "displayName", "old": "Docs", "new": "Docs v2"},
                                            {"path": "access.sessionHours", "old": 24, "new": 72}]}],
    "keep": ["old"],
    "remove": []
  })"));
}

// Only the fields the file gives are compared, so the hosts and access settings it omits are no
// difference. A null label equals the label the record lacks.
TEST_F(SiteSync, DiffOfAFileTheInstanceMatchesIsNoChangesAndExits0) {
  ti.on("GET", sitesTarget, Reply::json("[" + docsRecord + "]"));
  // Numbers written as the instance may write them, an instant in another zone, groups given in part.
  const std::string same = R"({"sites": [{"slug": "docs", "upstream": {"port": 3000, "host": "docs-web"},
      "expiresAt": "2026-09-01T10:00:00Z", "sso": {"label": null, "enabled": false}}]})";
  const RunResult r = run({"site", "diff", file(same)});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no changes\n");
}

TEST_F(SiteSync, DiffReadsTheFileFromStandardInput) {
  twoSites();
  // The dash makes the command read this text in place of a file; the plan has to start just as it
  // does for the same content on disk.
  cli.input = planFile;
  const RunResult r = run({"site", "diff", "-"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(r.out.starts_with(planText)) << r.out;
}

// ---- site apply ----

TEST_F(SiteSync, ApplyAddsChangesAndRemovesOneRequestPerSite) {
  twoSites();
  // Adding and changing are both a PUT to the site's own target. The replies differ in status, 201
  // for the new site and 200 for the changed one, and both count as success.
  ti.on("PUT", std::string(sitesTarget) + "/new", Reply::json("{}", 201));
  ti.on("PUT", std::string(sitesTarget) + "/docs", Reply::json("{}"));
  ti.on("DELETE", std::string(sitesTarget) + "/old", Reply{204, "", {}, ""});

  // --yes stands in for the question that --prune would otherwise ask.
  const RunResult r = run({"site", "apply", file(planFile), "--prune", "--yes"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added new\nupdated docs: 2 fields\nremoved old\n");
  // One GET supplies the whole plan, then come additions, changes and removals. With removals
  // last, a failure in an earlier step leaves the old sites in place.
  EXPECT_EQ(requestLines(ti), (std::vector<std::string>{
                                  std::string("GET ") + sitesTarget,
                                  std::string("PUT ") + sitesTarget + "/new",
                                  std::string("PUT ") + sitesTarget + "/docs",
                                  std::string("DELETE ") + sitesTarget + "/old",
                              }));
  // A new site gets the file's fields alone, as `site add` sends only what was given.
  EXPECT_EQ(bodyOf("PUT", std::string(sitesTarget) + "/new"),
            Json::parse(R"({"hosts": ["new.test"], "upstream": {"host": "new-web", "port": 8080}})"));
  // A changed site goes back as read, with only its changed fields altered.
  Json docs = Json::parse(docsRecord);
  // The expected body starts from the full record, so futureFeature and the expiry in its +02:00
  // spelling have to come back untouched.
  docs["displayName"] = "Docs v2";
  docs["access"]["sessionHours"] = 72;
  EXPECT_EQ(bodyOf("PUT", std::string(sitesTarget) + "/docs"), docs);
}

// No reply is registered for a DELETE, and --yes alone does not allow removals.
TEST_F(SiteSync, ApplyWithoutPruneKeepsTheSitesOnlyOnTheInstance) {
  twoSites();
  ti.on("PUT", std::string(sitesTarget) + "/new", Reply::json("{}", 201));
  ti.on("PUT", std::string(sitesTarget) + "/docs", Reply::json("{}"));

  const RunResult r = run({"site", "apply", file(planFile), "--yes"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added new\nupdated docs: 2 fields\n");
  // The note goes to the error stream, so standard output lists only the steps that were done.
  EXPECT_EQ(r.err, "note: 1 site only on the instance was kept; --prune removes it\n");
}

// With an empty plan the command ends after its GET with code 0, and needs no --yes.
TEST_F(SiteSync, ApplyOfAFileTheInstanceMatchesSendsNothing) {
  ti.on("GET", sitesTarget, Reply::json("[" + docsRecord + "]"));
  const RunResult r = run({"site", "apply", file(R"({"sites": [{"slug": "docs", "displayName": "Docs"}]})")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no changes\n");
  EXPECT_EQ(requestLines(ti), std::vector<std::string>{std::string("GET ") + sitesTarget});
}

TEST_F(SiteSync, ApplyDryRunIsDiff) {
  twoSites();
  const std::string path = file(planFile);
  // --prune needs no --yes here because a dry run removes nothing. It also takes over the exit
  // code 3 of diff, not the 0 of a finished apply.
  const RunResult dry = run({"site", "apply", path, "--dry-run", "--prune"});
  const RunResult diff = run({"site", "diff", path, "--prune"});
  EXPECT_EQ(dry.code, 3);
  EXPECT_EQ(dry.out, diff.out);
  EXPECT_EQ(requestLines(ti), std::vector<std::string>(2, std::string("GET ") + sitesTarget));
}

// The refusal covers the whole plan: the addition and the change, which need no consent, are held
// back too. Otherwise a refused run would leave the instance half changed.
TEST_F(SiteSync, PruneWithoutYesRemovesNothingWhereNobodyCanBeAsked) {
  twoSites();
  const RunResult r = run({"site", "apply", file(planFile), "--prune"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "--prune removes 1 site that the file does not hold, each with every PIN, share link and ticket,\n"
            "and THE AUDIT LOG — who reviewed the site, when and how:\n"
            "  old\n"
            "quarnel: refusing to remove 1 site without --yes; nothing was changed\n");
  // The plan was read, but none of its three steps was sent.
  EXPECT_EQ(requestLines(ti), std::vector<std::string>{std::string("GET ") + sitesTarget});
}

TEST_F(SiteSync, PruneAtATerminalAsksBeforeAnythingIsSent) {
  twoSites();
  // Both streams are set because the question is written to the error stream and the answer read
  // from standard input.
  cli.stdinIsTerminal = true;
  cli.stderrIsTerminal = true;
  const std::string path = file(planFile);

  cli.input = "no\n";
  const RunResult refused = run({"site", "apply", path, "--prune"});
  EXPECT_EQ(refused.code, 1);
  // The error follows the question on the same line: the line break that was typed belongs to the
  // input and is not echoed into the captured text.
  EXPECT_TRUE(refused.err.ends_with(
      "  old\nType yes to remove them: quarnel: the removals were not confirmed; nothing was changed\n"))
      << refused.err;
  // Has to be checked before the second run, whose requests are added to the same record.
  EXPECT_EQ(requestLines(ti), std::vector<std::string>{std::string("GET ") + sitesTarget});

  ti.on("PUT", std::string(sitesTarget) + "/new", Reply::json("{}", 201));
  ti.on("PUT", std::string(sitesTarget) + "/docs", Reply::json("{}"));
  ti.on("DELETE", std::string(sitesTarget) + "/old", Reply{204, "", {}, ""});
  // Each run gets its own answer, and this one carries out the full plan, removal included.
  cli.input = "yes\n";
  const RunResult confirmed = run({"site", "apply", path, "--prune"});
  EXPECT_EQ(confirmed.code, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out, "added new\nupdated docs: 2 fields\nremoved old\n");
}

TEST_F(SiteSync, ApplyStopsAtTheFirstFailureSayingWhatWasAndWasNotDone) {
  twoSites();
  ti.on("PUT", std::string(sitesTarget) + "/new", Reply::json("{}", 201));
  // The second of three steps fails, so there is one step before it and one after it to report on.
  ti.on("PUT", std::string(sitesTarget) + "/docs", Reply::json(R"({"error": "boom"})", 500));

  const RunResult r = run({"site", "apply", file(planFile), "--prune", "--yes"});

  EXPECT_EQ(r.code, 2);
  // Finished steps stay on standard output and are not undone; the new site remains on the
  // instance.
  EXPECT_EQ(r.out, "added new\n");
  // The step that failed is listed as not done, together with those after it: one of three done
  // leaves two.
  EXPECT_EQ(r.err,
            "quarnel: stopped at change docs (1 of 3 steps done): 500 internal server error — boom\n"
            "  PUT " +
                ti.url() + sitesTarget +
                "/docs\n"
                "  not done: change docs, remove old\n");
  // One GET and two PUTs make three; a DELETE would be the fourth.
  EXPECT_EQ(requestLines(ti).size(), 3u) << "the removal after the failure was sent";
}

// The file itself is valid, since for an existing site it could leave upstream.host out. Only the
// list from the instance shows that "bare" is new, so this check comes after the GET and before
// the first write.
TEST_F(SiteSync, ANewSiteNeedsWhatSiteAddNeedsBeforeAnythingIsSent) {
  ti.on("GET", sitesTarget, Reply::json("[]"));
  const RunResult r = run({"site", "apply", file(R"({"sites": [{"slug": "bare", "hosts": ["bare.test"]}]})")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "quarnel: sites[0]: \"bare\" is not on the instance, and a new site needs hosts and upstream.host; "
            "nothing was changed\n");
  EXPECT_EQ(requestLines(ti), std::vector<std::string>{std::string("GET ") + sitesTarget});
}

// ---- the client secret ----

const std::string secretFile = R"({"sites": [{"slug": "docs", "sso": {"clientSecret": {"fromEnv": "DOCS_SECRET"}}}]})";

// The file holds the name of a variable, never the value. The value may appear in the body of the
// PUT and nowhere else.
TEST_F(SiteSync, ASecretFromTheEnvironmentIsSentButNeverShown) {
  ti.on("GET", sitesTarget, Reply::json("[" + docsRecord + "]"));
  ti.on("PUT", std::string(sitesTarget) + "/docs", Reply::json("{}"));
  cli.env["DOCS_SECRET"] = "s3cret-value";
  const std::string path = file(secretFile);

  const RunResult diff = run({"site", "diff", path});
  // The old side comes from the hasClientSecret flag, here false, and the new side names the
  // variable.
  EXPECT_EQ(diff.out, "change docs\n    sso.clientSecret: not set → from env DOCS_SECRET\n1 to change\n");
  // No --yes is needed, because the plan removes nothing.
  const RunResult apply = run({"site", "apply", path});

  EXPECT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(apply.out, "updated docs: 1 field\n");
  EXPECT_EQ(bodyOf("PUT", std::string(sitesTarget) + "/docs")["sso"]["clientSecret"], "s3cret-value");
  // Searches both streams of both runs for the start of the value, so that a shortened secret is
  // caught too. The variable's name is in capitals and does not match.
  for (const RunResult& r : {diff, apply}) EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
}

// The record tells only that a secret is set, not which, so a secret in the file counts as already
// there. DOCS_SECRET is not set in this test: the variable is not required when nothing has to be
// sent.
TEST_F(SiteSync, ASecretTheInstanceHoldsAlreadyIsNoChange) {
  ti.on("GET", sitesTarget, Reply::json(R"([{"slug": "docs", "sso": {"hasClientSecret": true}}])"));
  const RunResult r = run({"site", "apply", file(secretFile)});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no changes\n");
}

TEST_F(SiteSync, AnInstanceThatQuotesTheSecretBackHasItRedacted) {
  ti.on("GET", sitesTarget, Reply::json("[" + docsRecord + "]"));
  // The error text of the instance is normally passed on to the user, and here it contains the
  // secret that was just sent.
  ti.on("PUT", std::string(sitesTarget) + "/docs",
        Reply::json(R"({"error": "clientSecret s3cret-value is too short"})", 400));
  cli.env["DOCS_SECRET"] = "s3cret-value";
  const RunResult r = run({"site", "apply", file(secretFile)});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  // Only the value is replaced; the rest of the message has to survive so that the user learns the
  // cause.
  EXPECT_NE(r.err.find("clientSecret [redacted] is too short"), std::string::npos) << r.err;
}

// The variable is looked up before the first write, so a plan with several sites does not stop
// halfway for want of a secret.
TEST_F(SiteSync, AMissingSecretStopsTheApplyBeforeAnythingIsSent) {
  ti.on("GET", sitesTarget, Reply::json("[" + docsRecord + "]"));
  const RunResult r = run({"site", "apply", file(secretFile)});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "quarnel: sites[0].sso.clientSecret: the environment has no DOCS_SECRET (or it is empty); nothing was "
            "changed\n");
  EXPECT_EQ(requestLines(ti), std::vector<std::string>{std::string("GET ") + sitesTarget});
}

// ---- file errors ----

TEST_F(SiteSync, AFileIsCheckedWholeBeforeAnythingIsSent) {
  // Puts members into the only site of a file. They have to begin with a comma, as they follow the
  // slug, and close any group they open; the lambda closes just the site, the list and the
  // document.
  const auto site = [](const std::string& members) { return R"({"sites": [{"slug": "a")" + members + "}]}"; };
  // A leading F stands for the path of the file, known only once it is written. Column 12 in the
  // first case is one past the eleven characters of the text, and 300 brackets exceed the limit of
  // 256 levels. Unlike in an assignment, field names are matched by case ("Enabled" is refused)
  // and a duration such as 30d is no expiry. The refused client secret is not repeated in its
  // message. The last case shows that errors are collected over all sites, one per line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"sites\": [",
       "F is not valid JSON: parse error at line 1, column 12: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {std::string(300, '[') + std::string(300, ']'),
       "F is not valid JSON: the text is nested more than 256 levels deep"},
      {"[]", "the file is a JSON array, not an object holding \"sites\""},
      {"{}", "sites: a list of sites is missing"},
      {R"({"sites": [], "site": []})", "site: unknown member; the file holds only \"sites\""},
      {R"({"sites": [7]})", "sites[0]: a site is an object, not a JSON number"},
      {R"({"sites": [{"hosts": []}]})", "sites[0].slug: every site needs its slug, a text"},
      {R"({"sites": [{"slug": "a b"}]})", "sites[0].slug: \"a b\" is not a slug"},
      {R"({"sites": [{"slug": " a"}]})", "sites[0].slug: \" a\" has blanks at its ends"},
      {R"({"sites": [{"slug": "a"}, {"slug": "b"}, {"slug": "a"}]})",
       "sites[2].slug: \"a\" is given twice (also sites[0])"},
      {site(R"(, "upstream": {"prot": 80})"), "sites[0].upstream.prot: unknown field; did you mean upstream.port?"},
      {site(R"(, "Enabled": true)"), "sites[0].Enabled: unknown field; did you mean enabled?"},
      {site(R"(, "frobnicate": 1)"), "sites[0].frobnicate: unknown field"},
      {site(R"(, "upstream": 80)"), "sites[0].upstream: 80 is not an object of fields"},
      {site(R"(, "createdAt": "2026-01-01T00:00:00Z")"), "sites[0].createdAt: the instance sets it; leave it out"},
      {site(R"(, "sso": {"hasClientSecret": true})"),
       "sites[0].sso.hasClientSecret: the instance sets it; leave it out"},
      {site(R"(, "displayName": "  ")"), "sites[0].displayName: may not be empty"},
      {site(R"(, "displayName": null)"), "sites[0].displayName: null is not a text"},
      {site(R"(, "enabled": "yes")"), "sites[0].enabled: \"yes\" is not a boolean (true/false)"},
      {site(R"(, "upstream": {"port": 80.5})"), "sites[0].upstream.port: 80.5 is not a whole number"},
      {site(R"(, "upstream": {"port": 9223372036854775808})"),
       "sites[0].upstream.port: 9223372036854775808 is not a whole number"},
      {site(R"(, "hosts": "a.test")"), "sites[0].hosts: \"a.test\" is not a JSON array of strings"},
      {site(R"(, "hosts": ["a.test", 1])"), "sites[0].hosts: [\"a.test\",1] is not a JSON array of strings"},
      {site(R"(, "theme": {"title": false})"), "sites[0].theme.title: false is not a text or null"},
      {site(R"(, "expiresAt": "30d")"), "sites[0].expiresAt: \"30d\" is not an RFC 3339 timestamp or null"},
      {site(R"(, "sso": {"clientSecret": "hunter2"})"),
       "sites[0].sso.clientSecret: give it as {\"fromEnv\": \"NAME\"}, or null to clear it; a secret is never kept "
       "in the file"},
      {site(R"(, "sso": {"clientSecret": {"fromEnv": "1X"}})"),
       "sites[0].sso.clientSecret: \"1X\" is not the name of an environment variable"},
      {R"({"sites": [{"slug": "a", "enabled": 1}, {"slug": "b", "upstream": {"host": ""}}]})",
       "sites[0].enabled: 1 is not a boolean (true/false)\n  sites[1].upstream.host: may not be empty"},
  };
  std::vector<UsageCase> usage;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Every case needs a file of its own: the commands run after the loop, when a shared file
    // would hold only the last text.
    const std::string path = file(cases[i].first, "case" + std::to_string(i) + ".json");
    std::string message = cases[i].second;
    // Replaces the letter alone; the blank after it stays as the gap between path and message.
    if (message.starts_with("F ")) message.replace(0, 1, path);
    usage.push_back({{"site", "diff", path}, message});
    // The same message is expected from apply with --prune and --yes, so the file is checked
    // before any plan, question or removal.
    usage.push_back({{"site", "apply", path, "--prune", "--yes"}, message});
  }
  // Read failures are usage errors as well, with the text the system gives for a missing file or,
  // in the next entry, for a directory.
  usage.push_back({{"site", "apply", cli.dir() + "/absent.json"},
                   "reading " + cli.dir() + "/absent.json: No such file or directory"});
  usage.push_back({{"site", "diff", cli.dir()}, "reading " + cli.dir() + ": Is a directory"});
  // Checked before the connection is resolved, so that no setting is needed to check a file.
  expectUsageErrorsWithoutConnection(usage);
}

TEST_F(SiteSync, TheCommandsTakeTheirOperandsAsDeclared) {
  // A wrong number of operands is answered with the synopsis of that command. A bad slug is
  // refused from its text alone, without asking the instance. The last entry gives no message to
  // expect.
  expectUsageErrorsWithoutConnection({
      {{"site", "diff"}, "site diff <file> [--prune]"},
      {{"site", "diff", "a.json", "b.json"}, "site diff <file> [--prune]"},
      {{"site", "apply"}, "site apply <file> [--prune] [--yes] [--dry-run]"},
      {{"site", "export", "a b"}, "\"a b\" is not a slug"},
      {{"site", "export", "--all"}, std::nullopt},
  });
}

TEST_F(SiteSync, TheUsageTextAndTheSiteWordsStayAsTheyWere) {
  const RunResult help = cli.run({"help"});
  // Searches the whole help text, so these words may not turn up even inside a sentence or a
  // longer word.
  for (const char* word : {"export", "diff", "apply"}) EXPECT_EQ(help.out.find(word), std::string::npos) << word;
  // The message for an unknown word names only list, get, add, set and rm, although export, diff
  // and apply work.
  expectUsageErrorsWithoutConnection({{{"site", "sync"}, "site list | get | add | set | rm"}});
}

}  // namespace
}  // namespace quarnel
