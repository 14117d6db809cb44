/*
 * Runs the `site` commands as a user would type them against a scripted HTTP instance, then
 * compares exit code, stdout, stderr and the requests that arrived. A test first registers canned
 * answers, because a command starts talking to the instance as soon as it runs. The write commands
 * read the record, edit it, PUT it back and read it again for a summary, so their tests script
 * several answers and rebuild the expected PUT body by laying a patch over the same JSON the
 * instance served. Exit code 1 stands for refused input and 2 for an answer or record that could
 * not be used. Expected dates and states rest on a current time of 2026-06-01T12:00:00Z. Upstream
 * parsing is also tested directly, without a command.
 */
#include "site_records.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "errors.h"
#include "flags.h"
#include "json.h"
#include "support/command_fixture.h"
#include "text.h"

namespace quarnel {
namespace {

using testing::Reply;
using testing::RunResult;
using testing::TestInstance;

// Also the prefix from which the slug escaping test builds its per-site targets.
constexpr const char* sitesTarget = "/_quarnel/api/v1/sites";
constexpr const char* demoTarget = "/_quarnel/api/v1/sites/demo";

// A record with nearly every printed field filled. Some values are there to be normalised on
// output: the issuer has blanks around it, `expiresAt` has a +02:00 offset and `createdAt` has
// seconds. `futureFeature` and other keys that no output line shows must still survive a write, so
// keep them when editing this text; several tests compare against it as a whole.
const std::string richSite = R"json({
  "slug": "demo",
  "displayName": "Demo shop",
  "hosts": ["demo.example.test", "www.demo.example.test"],
  "upstream": {"scheme": "https", "host": "toaster", "port": 8443, "preserveHost": true},
  "access": {"public": false, "pinEnabled": true, "magicLinkEnabled": true,
             "emailAllowlist": ["ann@example.test", "@client.test"], "staffSsoEnabled": true,
             "shareLinksEnabled": true, "sessionHours": 12},
  "sso": {"enabled": true, "label": "Client", "issuer": " https://id.client.test/realms/x ", "clientId": "gate",
          "hasClientSecret": true, "requiredRole": "reviewer", "allowedDomains": ["client.test", "partner.test"],
          "extraScopes": ["groups"]},
  "injection": {"noIndex": true, "blockCrawlerUserAgents": false, "banner": true, "bannerText": "Private preview",
                "bannerHref": null, "headHtml": "<meta name=\"robots\">", "bodyHtml": null},
  "widget": {"enabled": true, "position": "bottom-right", "showIdentity": true,
             "mcp": {"enabled": true, "allowScript": false, "callTimeoutSeconds": 20, "tokenDays": 7},
             "tickets": {"enabled": true, "webhookUrl": "https://hooks.example.test/t"}},
  "theme": {"title": "Welcome", "subtitle": null, "logoUrl": null, "accent": "#f87f2e", "locale": "da"},
  "enabled": true,
  "expiresAt": "2026-09-01T10:30:00+02:00",
  "createdAt": "2026-05-01T08:00:59Z",
  "updatedAt": "2026-05-20T16:45:00Z",
  "requestLog": {"enabled": true, "retentionDays": 30},
  "analytics": {"enabled": false, "sampleRate": 0.25, "consent": {"cookie": "qc"}},
  "futureFeature": {"level": 3}
})json";

/// A plain existing site: one host, an upstream on port 3000, PIN and share links, no expiry.
const std::string plainSite = R"json({
  "slug": "demo",
  "hosts": ["x.test", "y.test"],
  "upstream": {"scheme": "https", "host": "web", "port": 3000, "preserveHost": false},
  "access": {"pinEnabled": true, "shareLinksEnabled": true, "sessionHours": 24},
  "sso": {"enabled": false, "hasClientSecret": true},
  "injection": {"banner": false, "bannerText": "Preview"},
  "widget": {"enabled": false, "mcp": {"tokenDays": 7}},
  "enabled": true,
  "expiresAt": null,
  "createdAt": "2026-05-01T08:00:00Z",
  "requestLog": {"enabled": false, "retentionDays": 14},
  "analytics": {"enabled": true, "consent": {"mirror": true}},
  "futureFeature": [1, 2.5, "three"]
})json";

/// `patch` laid over `base`: objects are merged member by member, every other value (null
/// included) replaces what was there.
void overlay(Json& base, const Json& patch) {
  // Ends the recursion for scalars, lists and null, so a list in the patch replaces the old list
  // and is never appended to it. It also covers a group the base lacks: its slot is null at this
  // point and takes the patch's object whole.
  if (!base.is_object() || !patch.is_object()) {
    base = patch;
    return;
  }
  // Indexing with a key the base lacks inserts a null member, which the recursive call then
  // overwrites. An empty patch `{}` runs no iteration and leaves the base as it was, which is how
  // a test states that nothing should change.
  for (const auto& [key, value] : patch.items()) overlay(base[key], value);
}

/// The record `base` with `patch` laid over it, as a parsed value.
Json merged(const std::string& base, const std::string& patch) {
  // Malformed JSON in either argument throws here, so a typing mistake in a test's text shows up
  // as an exception and not as a mismatch.
  Json record = Json::parse(base);
  overlay(record, Json::parse(patch));
  return record;
}

/// Every request the instance received, as "METHOD target" lines.
std::vector<std::string> requestLines(const TestInstance& instance) {
  // The order of arrival is kept, so one comparison checks which requests were sent, how many
  // there were and in what sequence.
  std::vector<std::string> lines;
  for (const auto& r : instance.requests()) lines.push_back(r.method + " " + r.target);
  return lines;
}

// Shared base of the command tests. `run` talks to the fixture's own instance, while `cli.run`
// takes the arguments as they stand; tests that build a fresh `TestInstance` use the latter and
// pass its address with `--url`.
class SitesCommand : public testing::CommandTest {
 protected:
  /// The test instance, by the name these tests give it.
  TestInstance& instance = ti;

  /// The raw body of the one PUT the instance received.
  std::string putBody() const {
    // Collects all PUT bodies before judging them, so that a second, unwanted PUT fails the count
    // below and is not silently ignored.
    std::vector<std::string> bodies;
    for (const auto& r : instance.requests()) {
      if (r.method == "PUT") bodies.push_back(r.body);
    }
    // A non-fatal check, since the fatal ASSERT macros can't be used in a function that returns a
    // value. That is why the return below must cope with an empty list.
    EXPECT_EQ(bodies.size(), 1u);
    return bodies.empty() ? "" : bodies[0];
  }

  /// The message of a 404 or 500 answer to `method` at `target`.
  std::string apiError(int status, const std::string& method, const std::string& target) const {
    // The 404 wording is fixed: the tests answer with different bodies, even `no such site` and
    // `not found`, and expect this same text. The 500 wording ends with the body's `error` value,
    // so a test using it has to answer `{"error":"boom"}`. Any status other than 404 gets the 500
    // text.
    const std::string first = status == 404 ? "404 not found — no such site, PIN, share link or ticket on this instance"
                                            : "500 internal server error — boom";
    return "quarnel: " + first + "\n  " + method + " " + instance.url() + target + "\n";
  }
};

// ---- site list ----

TEST_F(SitesCommand, ListPrintsOneRowPerSiteInTheOrderReceived) {
  // Three records for three situations: one with everything filled, one with nothing but a slug,
  // and one that expired a minute before the tests' current time of 12:00Z.
  instance.on("GET", sitesTarget, Reply::json("[" + richSite + R"(, {"slug": "bare"},
                {"slug": "old", "hosts": ["old.test"], "upstream": {"host": "web", "port": 3000},
                 "access": {"public": true, "pinEnabled": true}, "enabled": true,
                 "expiresAt": "2026-06-01T11:59:00Z"}])"));

  const RunResult r = run({"site", "list"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "SLUG  HOSTS                                    UPSTREAM              ACCESS"
            "                                             STATE     EXPIRES\n"
            "demo  demo.example.test,www.demo.example.test  https://toaster:8443  pin,magic-link,customer-sso,"
            "staff-sso,share-links  live      2026-09-01 08:30Z\n"
            "bare  -                                        http://:0             none"
            "                                               disabled  -\n"
            "old   old.test                                 http://web:3000       public"
            "                                             expired   2026-06-01 11:59Z\n");
  // A single GET must suffice: the rows come from the list answer, without one read per site.
  EXPECT_EQ(requestLines(instance), std::vector<std::string>{std::string("GET ") + sitesTarget});
}

// An empty list prints a placeholder instead of a header without rows. The run uses the alias
// `ls`, so this also covers that spelling.
TEST_F(SitesCommand, ListOfNoSitesPrintsNone) {
  instance.on("GET", sitesTarget, Reply::json("[]"));
  const RunResult r = run({"site", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "(none)\n");
}

// `unknownKey` is not part of the known record, so its presence in the output shows that JSON mode
// prints the answer itself and not a re-encoding of the decoded fields.
TEST_F(SitesCommand, ListWithJsonPrintsTheAnswerReindented) {
  instance.on("GET", sitesTarget, Reply::json(R"([{"slug":"a","unknownKey":{"n":3000}}])"));
  const RunResult r = run({"--json", "site", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"slug\": \"a\",\n"
            "    \"unknownKey\": {\n"
            "      \"n\": 3000\n"
            "    }\n"
            "  }\n"
            "]\n");
}

// Arguments are checked before a connection is needed, so the mistake is reported even when no
// instance is configured.
TEST_F(SitesCommand, ListRefusesArgumentsWithoutAnyInstance) {
  expectUsageErrorsWithoutConnection({{{"site", "list", "demo"}, "site list takes no arguments"}});
}

// ---- site get ----

TEST_F(SitesCommand, GetPrintsTheLabelledLinesOfARichRecord) {
  // The answer is the full record, so every optional part of a line appears: role, domains and the
  // confidential client note on the `sso` line, for example.
  instance.on("GET", demoTarget, Reply::json(richSite));

  const RunResult r = run({"site", "get", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  // Times are converted to UTC and cut to the minute: 10:30 at +02:00 becomes 08:30Z, and
  // 08:00:59Z becomes 08:00Z. The issuer loses its surrounding blanks. Lists are joined with a
  // comma and a blank here, whereas the table of `site list` uses a bare comma. Keys such as
  // `extraScopes` and `callTimeoutSeconds` have no line.
  EXPECT_EQ(r.out,
            "slug                    demo\n"
            "displayName             Demo shop\n"
            "hosts                   demo.example.test, www.demo.example.test\n"
            "upstream                https://toaster:8443  (preserveHost yes)\n"
            "state                   live\n"
            "expiresAt               2026-09-01 08:30Z\n"
            "access                  pin, magic-link, customer-sso, staff-sso, share-links\n"
            "emailAllowlist          ann@example.test, @client.test\n"
            "sessionHours            12\n"
            "sso                     https://id.client.test/realms/x  client gate  role reviewer  domains "
            "client.test,partner.test  (confidential client)\n"
            "noIndex                 yes\n"
            "blockCrawlerUserAgents  no\n"
            "banner                  yes  Private preview\n"
            "headHtml                <meta name=\"robots\">\n"
            "bodyHtml                -\n"
            "widget                  yes  bottom-right\n"
            "widget.mcp              yes  run_js no\n"
            "widget.tickets          yes  webhook https://hooks.example.test/t\n"
            "theme                   #f87f2e  da  Welcome\n"
            "createdAt               2026-05-01 08:00Z\n"
            "updatedAt               2026-05-20 16:45Z\n");
  // Fatal on purpose, because the next line indexes the first request and must not run on an empty
  // list.
  ASSERT_EQ(instance.requests().size(), 1u);
  EXPECT_EQ(instance.requests()[0].header("Authorization"), "Bearer tok");
}

// An empty object is a valid record: each missing field falls back to its default. Missing texts
// and lists print as a dash, but the slug stays blank, numbers print as 0 and switches as `no`.
// The run uses the alias `show`.
TEST_F(SitesCommand, GetOfAnEmptyRecordPrintsDashesAndEmptyValues) {
  instance.on("GET", demoTarget, Reply::json("{}"));

  const RunResult r = run({"site", "show", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "slug                    \n"
            "displayName             -\n"
            "hosts                   -\n"
            "upstream                http://:0  (preserveHost no)\n"
            "state                   disabled\n"
            "expiresAt               -\n"
            "access                  none\n"
            "emailAllowlist          -\n"
            "sessionHours            0\n"
            "sso                     off\n"
            "noIndex                 no\n"
            "blockCrawlerUserAgents  no\n"
            "banner                  no  -\n"
            "headHtml                -\n"
            "bodyHtml                -\n"
            "widget                  no\n"
            "widget.mcp              no  run_js no\n"
            "widget.tickets          no  webhook -\n"
            "theme                   -\n"
            "createdAt               -\n"
            "updatedAt               -\n");
}

/// The value printed on the line labelled `label` of `block`, or "(no such line)".
std::string valueOf(const std::string& block, const std::string& label) {
  // Walks the block line by line and returns the value of the first line that carries the label.
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find('\n', start);
    const std::string line = block.substr(start, end - start);
    // The two blanks after the label are what tells `widget` from `widget.mcp`, since a bare
    // prefix test would accept both. Trimming removes the column padding in front of the value, so
    // an empty value comes back as an empty string.
    if (startsWith(line, label + "  ")) return std::string(trim(line.substr(label.size())));
    start = end + 1;
  }
  return "(no such line)";
}

TEST_F(SitesCommand, GetAppliesTheDashRuleToTheLastValueOfCombinedLines) {
  // Longer than the preview limit: 200 letters are cut to 59 plus the ellipsis, 60 characters in
  // all.
  const std::string head200(200, 'h');
  struct Case {
    std::string record;
    std::string label;
    std::string value;
  };
  // A blank text counts as missing. On combined lines the dash stands in for the last value, so a
  // null title gives `en  -`, while an absent accent is dropped. An accent or locale that is
  // present but empty keeps its place, hence four blanks in `#000    T`. A newline in HTML becomes
  // one blank, which with the two of the indentation makes three. For the state, `disabled` wins
  // over `expired`, and an expiry equal to the current time, 12:00:00Z, still counts as live.
  const Case cases[] = {
      {R"({"displayName": "  "})", "displayName", "-"},
      {R"({"hosts": ["a.test", "b.test"]})", "hosts", "a.test, b.test"},
      {R"({"injection": {"banner": true}})", "banner", "yes  -"},
      {R"({"injection": {"banner": false, "bannerText": "Hi"}})", "banner", "no  Hi"},
      {R"({"injection": {"headHtml": ")" + head200 + R"("}})", "headHtml", std::string(59, 'h') + "…"},
      {R"({"injection": {"bodyHtml": "<script>\n  x()\n</script>"}})", "bodyHtml", "<script>   x() </script>"},
      {R"({"theme": {"locale": "en", "title": null}})", "theme", "en  -"},
      {R"({"theme": {"accent": "#000", "locale": "", "title": "T"}})", "theme", "#000    T"},
      {R"({"widget": {"tickets": {"enabled": true, "webhookUrl": " "}}})", "widget.tickets", "yes  webhook -"},
      {R"({"widget": {"enabled": true, "mcp": {"allowScript": true}}})", "widget.mcp", "no  run_js yes"},
      {R"({"sso": {"enabled": true, "issuer": "  ", "clientId": "gate"}})", "sso",
       "enabled but incomplete — no issuer or client id, so the gate hides the button"},
      {R"({"sso": {"enabled": true, "issuer": "https://id", "clientId": "c", "requiredRole": " "}})", "sso",
       "https://id  client c"},
      {R"({"sso": {"enabled": true, "issuer": "https://id", "clientId": "c"}})", "access", "customer-sso"},
      {R"({"sso": {"enabled": false, "issuer": "https://id", "clientId": "c"}})", "sso", "off"},
      {R"({"access": {"magicLinkEnabled": true, "emailAllowlist": []}})", "access", "magic-link"},
      {R"({"access": {"public": true, "pinEnabled": true, "shareLinksEnabled": true}})", "access", "public"},
      {R"({"upstream": {"scheme": "", "host": "web", "port": 3000}})", "upstream",
       "http://web:3000  (preserveHost no)"},
      {R"({"enabled": false, "expiresAt": "2026-05-01T00:00:00Z"})", "state", "disabled"},
      {R"({"enabled": true, "expiresAt": "2026-06-01T11:59:00Z"})", "state", "expired"},
      {R"({"enabled": true, "expiresAt": "2026-06-01T12:00:00Z"})", "state", "live"},
      {R"({"enabled": true, "expiresAt": "2026-06-02T12:00:00Z"})", "state", "live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // The same target is registered again in each round, so the loop relies on the latest answer
    // replacing the one before.
    instance.on("GET", demoTarget, Reply::json(c.record));
    const RunResult r = run({"site", "get", "demo"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(valueOf(r.out, c.label), c.value);
  }
}

// `1.50` must keep its trailing zero, which would be lost if the number went through a double and
// back. The flag stands after the slug here, while other tests put it before the command; both
// positions work.
TEST_F(SitesCommand, GetWithJsonPrintsTheAnswerAsReceived) {
  instance.on("GET", demoTarget, Reply::json(R"({"slug":"demo","upstream":{"port":3000},"x":[1.50]})"));
  const RunResult r = run({"site", "get", "demo", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"slug\": \"demo\",\n"
            "  \"upstream\": {\n"
            "    \"port\": 3000\n"
            "  },\n"
            "  \"x\": [\n"
            "    1.50\n"
            "  ]\n"
            "}\n");
}

// A missing site on a plain read is reported as the instance's answer, with exit code 2. `site
// set` treats the same status as a usage error with exit code 1.
TEST_F(SitesCommand, GetOfAMissingSiteIsTheInstancesError) {
  instance.on("GET", demoTarget, Reply::json(R"({"error":"no such site"})", 404));
  const RunResult r = run({"site", "get", "demo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, apiError(404, "GET", demoTarget));
  EXPECT_EQ(r.out, "");
}

// The record is decoded before anything is printed, in JSON mode too. A caller reading JSON
// therefore gets an error and an empty stdout instead of a record of the wrong shape.
TEST_F(SitesCommand, GetOfAnUndecodableRecordFailsEvenWithJson) {
  instance.on("GET", demoTarget, Reply::json(R"({"hosts": "a.test"})"));
  for (const bool json : {false, true}) {
    const RunResult r = json ? run({"--json", "site", "get", "demo"}) : run({"site", "get", "demo"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "quarnel: GET " + instance.url() + demoTarget +
                         " answered something that is not the documented shape: hosts: a text where a list belongs\n");
    EXPECT_EQ(r.out, "");
  }
}

// The slug becomes one segment of the request path, so `/`, `?` and `#`, which would end that
// segment, are refused, as are `.` and `..`, which URLs treat as relative steps. The check runs on
// the trimmed slug, and the message quotes it trimmed: ` a b ` is reported as `a b`.
TEST_F(SitesCommand, GetRefusesBadArgumentsWithoutAnyInstance) {
  expectUsageErrorsWithoutConnection({
      {{"site", "get"}, "site get <slug>"},
      {{"site", "get", "a", "b"}, "site get <slug>"},
      {{"site", "get", ""}, "no slug given"},
      {{"site", "get", " \t "}, "no slug given"},
      {{"site", "get", " a b "}, "\"a b\" is not a slug"},
      {{"site", "get", "a/b"}, "\"a/b\" is not a slug"},
      {{"site", "get", "a?b"}, "\"a?b\" is not a slug"},
      {{"site", "get", "a#b"}, "\"a#b\" is not a slug"},
      {{"site", "get", "."}, "\".\" is not a slug"},
      {{"site", "get", " .. "}, "\"..\" is not a slug"},
  });
}

// Characters that pass the slug check but are not sent as they stand are percent-encoded byte by
// byte in UTF-8, so `ü` becomes `%C3%BC`. The long sample shows which punctuation stays unescaped;
// `;`, `,` and `%` do not. Three dots are an ordinary name, unlike one or two.
TEST_F(SitesCommand, SlugIsTrimmedAndEscapedAsOnePathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"  demo\t", "demo"}, {"de;mo", "de%3Bmo"}, {"über", "%C3%BCber"},
      {"a,b", "a%2Cb"},     {"100%", "100%25"},   {"a-b_c.d~e$f&g+h:i=j@k", "a-b_c.d~e$f&g+h:i=j@k"},
      {"...", "..."},
  };
  for (const auto& [slug, segment] : cases) {
    const std::string target = std::string(sitesTarget) + "/" + segment;
    instance.on("GET", target, Reply::json(R"({"slug":"x"})"));
    const RunResult r = run({"site", "get", slug});
    EXPECT_EQ(r.code, 0) << r.err;
    // Requests pile up on the shared instance over the rounds, so the last one belongs to the
    // current slug.
    EXPECT_EQ(instance.requests().back().target, target) << quote(slug);
  }
}

// ---- site set ----

TEST_F(SitesCommand, SetPutsBackTheWholeRecordWithOnlyTheNamedFieldsChanged) {
  // `after` is what the second read returns. It differs from the record that was sent, so the
  // summary can be traced to that read.
  const std::string after = R"({"slug":"demo","hosts":["a.test","b.test"],"upstream":{"port":3000},
                               "access":{"pinEnabled":true},"enabled":true,"expiresAt":"2026-07-01T12:00:00Z"})";
  // The order matters: the first GET supplies the record to edit, the second the summary printed
  // after the PUT.
  instance.onSequence("GET", demoTarget, {Reply::json(plainSite), Reply::json(after)});
  instance.on("PUT", demoTarget, Reply::json(R"({"slug":"demo"})"));

  // One run covers the assignment rules. Field names and switch words ignore case, the split is at
  // the first `=` so the webhook address keeps its own, and empty list entries are dropped. When a
  // field is named twice the last value wins, blanks included. An empty value becomes null for
  // `sso.label` but an empty string for `sso.clientSecret`. `30d` counts from the current time and
  // gives 2026-07-01T12:00:00Z.
  const RunResult r = run({"site", "set", "demo", "Access.PinEnabled=ON", "displayName=First", "hosts=a.test, b.test,,",
                           "sso.label=", "sso.clientSecret=", "expiresAt=30d", "requestLog.enabled=yes",
                           "widget.tickets.webhookUrl=https://hooks.test/a=b", "displayName= Second "});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "updated demo\n"
            "hosts      a.test, b.test\n"
            "upstream   http://:3000\n"
            "access     pin\n"
            "state      live\n"
            "expiresAt  2026-07-01 12:00Z\n");
  const std::string body = putBody();
  // `plainSite` has no `widget.tickets` group, so this also shows that the command creates a
  // missing group on the way to a field.
  EXPECT_EQ(Json::parse(body), merged(plainSite, R"({
              "displayName": " Second ", "hosts": ["a.test", "b.test"], "access": {"pinEnabled": true},
              "sso": {"label": null, "clientSecret": ""}, "expiresAt": "2026-07-01T12:00:00Z",
              "requestLog": {"enabled": true},
              "widget": {"tickets": {"webhookUrl": "https://hooks.test/a=b"}}})"));
  // The checks on the raw text cover what a comparison of parsed values can miss: numbers must
  // keep their integer form, unknown keys their content, and new members must follow the existing
  // ones of their group instead of reordering them.
  EXPECT_NE(body.find(R"("port":3000,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("futureFeature":[1,2.5,"three"])"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("sso":{"enabled":false,"hasClientSecret":true,"label":null,"clientSecret":""})"),
            std::string::npos)
      << body;
}

// The client checks the type of a value but not its range: port 70000 and a session of -1 hours go
// out as given. A list may also be written as a JSON array, which lets an entry such as `b c` be
// stated exactly. `mirrorDays` joins the existing `cookie` inside `consent` without displacing it.
TEST_F(SitesCommand, SetCreatesMissingGroupsAndSendsTheWholeRichRecord) {
  instance.on("GET", demoTarget, Reply::json(richSite));
  instance.on("PUT", demoTarget, Reply::json("{}"));

  const RunResult r = run({"site", "set", "demo", "analytics.consent.mirrorDays=30", "upstream.port=70000",
                           "access.sessionHours=-1", "sso.extraScopes=[\"a\",\"b c\"]", "widget.showIdentity=off"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(putBody()), merged(richSite, R"({
              "analytics": {"consent": {"mirrorDays": 30}}, "upstream": {"port": 70000},
              "access": {"sessionHours": -1}, "sso": {"extraScopes": ["a", "b c"]},
              "widget": {"showIdentity": false}})"));
}

// In JSON mode the PUT's answer is the output, so no second GET follows. The request list below
// would show it if it did.
TEST_F(SitesCommand, SetWithJsonPrintsThePutAnswer) {
  instance.on("GET", demoTarget, Reply::json(plainSite));
  instance.on("PUT", demoTarget, Reply::json(R"({"slug":"demo","enabled":false})"));

  const RunResult r = run({"--json", "site", "set", "demo", "enabled=false"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"slug\": \"demo\",\n  \"enabled\": false\n}\n");
  EXPECT_EQ(requestLines(instance),
            (std::vector<std::string>{std::string("GET ") + demoTarget, std::string("PUT ") + demoTarget}));
}

// Setting fields never creates a site, so a 404 on the read is taken as a mistake in the command.
// The message repeats the slug as typed, leading blank included, while the request uses the
// trimmed and escaped form.
TEST_F(SitesCommand, SetOfAMissingSiteIsAUsageErrorAndPutsNothing) {
  instance.on("GET", "/_quarnel/api/v1/sites/new%3Bsite", Reply::json(R"({"error":"not found"})", 404));

  const RunResult r = run({"site", "set", " new;site", "enabled=true"});

  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quarnel: no site \" new;site\" on this instance — `quarnel site add` creates one\n");
  EXPECT_EQ(requestLines(instance), std::vector<std::string>{"GET /_quarnel/api/v1/sites/new%3Bsite"});
}

// The first assignment is fine and the second fails because `access` is a string. All assignments
// are applied before anything is sent, so the valid one is not written alone.
TEST_F(SitesCommand, SetIntoAGroupThatIsNoObjectFailsAndPutsNothing) {
  instance.on("GET", demoTarget, Reply::json(R"({"slug":"demo","access":"open"})"));

  const RunResult r = run({"site", "set", "demo", "enabled=true", "access.public=true"});

  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "quarnel: access is not an object in this site record\n");
  EXPECT_EQ(requestLines(instance), std::vector<std::string>{std::string("GET ") + demoTarget});
}

// Assignments are checked in full before the read. Where several are wrong the first is reported:
// the bad port is named, not `title=x` after it. The two runs without assignments carry no
// expected text here, because their message holds the whole field list and is checked separately
// below.
TEST_F(SitesCommand, SetRefusesBadArgumentsBeforeSendingAnything) {
  expectUsageErrors({
      {{"site", "set"}, std::nullopt},
      {{"site", "set", "demo"}, std::nullopt},
      {{"site", "set", "a b", "enabled=true"}, "\"a b\" is not a slug"},
      {{"site", "set", "demo", "enabled"}, "\"enabled\" is not a key=value assignment"},
      {{"site", "set", "demo", "enabled=true", "Slug=x"},
       "slug is not writable: the route decides it (docs/api.md — \"the route slug wins\")"},
      {{"site", "set", "demo", "upstream.port=http", "title=x"}, "upstream.port: \"http\" is not a whole number"},
      {{"site", "set", "demo", "expiresAt=never"},
       "expiresAt: \"never\" is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)"},
  });
  // Without an assignment the usage lists the writable fields; the first and the last stand for them all.
  const std::string usage = "quarnel: site set <slug> <key=value>…\n  writable fields:\n    access.emailAllowlist\n";
  // The first element has to spell out its type so that the compiler can deduce the element type
  // of the braced list; the second can then be a plain brace list.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"site", "set"}, {"site", "set", "demo"}}) {
    SCOPED_TRACE(join(args, " "));
    const std::string err = run(args).err;
    EXPECT_TRUE(startsWith(err, usage)) << err;
    EXPECT_TRUE(err.ends_with("\n    widget.tickets.webhookUrl\n")) << err;
  }
}

// A failing read ends the command. Without the current record there is nothing to lay the change
// over, so no PUT may follow.
TEST_F(SitesCommand, SetEndsWithTheReadsError) {
  instance.on("GET", demoTarget, Reply::json(R"({"error":"boom"})", 500));
  const RunResult r = run({"site", "set", "demo", "enabled=true"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, apiError(500, "GET", demoTarget));
  EXPECT_EQ(instance.requests().size(), 1u);
}

// Writing back needs an object to edit, so lists, null, texts and broken JSON are all refused,
// each with its own reason. The broken text `{"slug":` has eight characters, which puts the
// unexpected end at column 9.
TEST_F(SitesCommand, SetRefusesARecordThatIsNoObject) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", "the answer is a JSON array"},
      {"null", "the answer is JSON null"},
      {"\"demo\"", "the answer is a JSON string"},
      {"{\"slug\":",
       "parse error at line 1, column 9: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
  };
  for (const auto& [body, why] : cases) {
    instance.on("GET", demoTarget, Reply::json(body));
    const RunResult r = run({"site", "set", "demo", "enabled=true"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "quarnel: the instance's site record is not an object: " + why + "\n");
  }
  // Covers all rounds at once, since the instance keeps its requests from one round to the next.
  for (const auto& request : instance.requests()) EXPECT_EQ(request.method, "GET");
}

// Valid JSON that is far deeper than the 256 levels allowed. Both write commands must refuse it
// cleanly with exit code 2 before sending a PUT.
TEST_F(SitesCommand, WritesRefuseARecordNestedPastTheDecodingLimitBeforeSendingAnything) {
  const std::string deep = std::string(52417, '[') + std::string(52417, ']');
  // The nesting sits under an unknown key, so the limit has to hold for the whole text and not
  // just for the fields the client knows.
  instance.on("GET", demoTarget, Reply::json(R"({"slug":"demo","x":)" + deep + "}"));
  // `site add` is included because on an existing site it also edits and returns the record it has
  // read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"site", "set", "demo", "enabled=false"}, {"site", "add", "demo", "--title", "x"}}) {
    SCOPED_TRACE(join(args, " "));
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quarnel: the instance's site record cannot be edited: the text is nested more than 256 levels deep; "
              "nothing was sent\n");
  }
  for (const auto& request : instance.requests()) EXPECT_EQ(request.method, "GET");
}

// An unknown field may hold a number that a double can't represent. Reading and printing must
// still work and keep its spelling, but a write has to stop, because sending the rounded value
// would change a field the user never named.
TEST_F(SitesCommand, NumbersBeyondADoubleAreReadAndPrintedButNeverSentBackChanged) {
  struct Case {
    std::string number;
    bool sentBack;
  };
  // The first two exceed the range of a double, and the next two have more digits than one keeps:
  // 0.10000000000000000001 would go back as 0.1. The others keep their value even if their
  // spelling changes, such as 2.50 as 2.5 or 1e2 as 100. 18446744073709551615 is 2^64 - 1, the
  // largest unsigned 64-bit integer.
  const Case cases[] = {
      {"1E400", false},
      {"-1e999", false},
      {"0.10000000000000000001", false},
      {"123456789012345678901234567890.5", false},
      {"2.50", true},
      {"1e2", true},
      {"-0.0", true},
      {"18446744073709551615", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string record = R"({"slug":"demo","hosts":["x.test"],"future":{"ratio":)" + c.number + "}}";
    instance.on("GET", demoTarget, Reply::json(record));
    // The PUT is answered only in rounds that should send one.
    if (c.sentBack) instance.on("PUT", demoTarget, Reply::json(record));
    const RunResult get = run({"--json", "site", "get", "demo"});
    EXPECT_EQ(get.code, 0) << get.err;
    EXPECT_NE(get.out.find("\"ratio\": " + c.number + "\n"), std::string::npos) << get.out;
    EXPECT_EQ(run({"site", "get", "demo"}).code, 0);

    // Marks where this round's `set` begins in the shared request list. Without it, the search
    // below could find a PUT from an earlier round.
    const size_t before = instance.requests().size();
    const RunResult set = run({"site", "set", "demo", "enabled=false"});
    // Held in one local so that `begin`, `end` and `put` all refer to the same container.
    const auto requests = instance.requests();
    const auto put = std::find_if(requests.begin() + static_cast<long>(before), requests.end(),
                                  [](const auto& request) { return request.method == "PUT"; });
    EXPECT_EQ(put != requests.end(), c.sentBack);
    if (c.sentBack && put != requests.end()) {
      EXPECT_EQ(set.code, 0) << set.err;
      // Compares values and not text, since a number may return in another spelling of the same
      // value.
      EXPECT_EQ(Json::parse(put->body)["future"]["ratio"], Json::parse(c.number));
    } else {
      EXPECT_EQ(set.code, 2);
      EXPECT_EQ(set.err, "quarnel: the instance's site record holds the number " + c.number +
                             ", which this client cannot send back unchanged; nothing was sent\n");
    }
  }
}

// By the time the summary read fails, the PUT has been accepted. `updated demo` must therefore
// already be on stdout, so that exit code 2 is not mistaken for a change that never happened.
TEST_F(SitesCommand, SetPrintsUpdatedBeforeAFailingSummaryRead) {
  instance.onSequence("GET", demoTarget, {Reply::json(plainSite), Reply::json(R"({"error":"boom"})", 500)});
  instance.on("PUT", demoTarget, Reply::json("{}"));

  const RunResult r = run({"site", "set", "demo", "enabled=false"});

  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "updated demo\n");
  EXPECT_EQ(r.err, apiError(500, "GET", demoTarget));
}

// ---- site add ----

TEST_F(SitesCommand, AddOfANewSiteSendsOnlyTheGivenFields) {
  // What the instance reports after creation. It holds access settings the command never sent,
  // which the summary has to show.
  const std::string created = R"({"slug":"demo","hosts":["preview.example.test"],
      "upstream":{"host":"toaster","port":3000},"enabled":true,
      "access":{"pinEnabled":true,"staffSsoEnabled":true,"shareLinksEnabled":true}})";
  // The 404 on the first read is what makes this a creation: the output says `created`, and the
  // body starts empty instead of from an existing record.
  instance.onSequence("GET", demoTarget, {Reply::json(R"({"error":"not found"})", 404), Reply::json(created)});
  instance.on("PUT", demoTarget, Reply::json("{}"));

  const RunResult r = run({"site", "add", "demo", "--host", "preview.example.test", "--upstream", "toaster:3000"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "created demo\n"
            "hosts      preview.example.test\n"
            "upstream   http://toaster:3000\n"
            "access     pin, staff-sso, share-links\n"
            "state      live\n"
            "expiresAt  -\n");
  const std::string body = putBody();
  // Nothing is filled in by the client: no slug, no scheme and no access settings, which leaves
  // those to the instance.
  EXPECT_EQ(Json::parse(body),
            Json::parse(R"({"hosts":["preview.example.test"],"upstream":{"host":"toaster","port":3000}})"));
  // Needed besides the comparison above, because JSON equality treats 3000 and 3000.0 as the same
  // number.
  EXPECT_TRUE(Json::parse(body)["upstream"]["port"].is_number_integer()) << body;
}

TEST_F(SitesCommand, AddOfANewSiteWritesEachGivenFlag) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // Switches take a bare flag or a value such as `0` or `F`, with one dash or two. `--email` may
  // be repeated and may hold a comma list; the entries are gathered in order. A flag given an
  // empty text still writes that empty text, unlike a flag left out. `--banner` is not a plain
  // switch: a value other than `true` becomes the banner's text, so `--banner=false` turns the
  // banner on with the text `false`. `0x10` is read as hexadecimal, 16.
  const Case cases[] = {
      {{"--pin=false"}, R"({"access":{"pinEnabled":false}})"},
      {{"--pin"}, R"({"access":{"pinEnabled":true}})"},
      {{"-staff-sso=0", "--share-links=F"}, R"({"access":{"staffSsoEnabled":false,"shareLinksEnabled":false}})"},
      {{"--magic-link", "--email", "ann@x.test, @y.test", "--email=bo@z.test"},
       R"({"access":{"emailAllowlist":["ann@x.test","@y.test","bo@z.test"],"magicLinkEnabled":true}})"},
      {{"--public", "--session-hours", "0x10"}, R"({"access":{"public":true,"sessionHours":16}})"},
      {{"--session-hours=-5"}, R"({"access":{"sessionHours":-5}})"},
      {{"--widget"}, R"({"widget":{"enabled":true}})"},
      {{"--display-name", "", "--accent=", "--locale", "en", "--title", " Hi ", "--subtitle", "s"},
       R"({"displayName":"","theme":{"accent":"","locale":"en","title":" Hi ","subtitle":"s"}})"},
      {{"--banner"}, R"({"injection":{"banner":true}})"},
      {{"--banner=true"}, R"({"injection":{"banner":true}})"},
      {{"--banner=false"}, R"({"injection":{"banner":true,"bannerText":"false"}})"},
      {{"--banner=Private preview"}, R"({"injection":{"banner":true,"bannerText":"Private preview"}})"},
      {{"--expires", "never"}, R"({"expiresAt":null})"},
      {{"--expires=NULL"}, R"({"expiresAt":null})"},
      {{"--expires", "30d"}, R"({"expiresAt":"2026-07-01T12:00:00Z"})"},
      {{"--expires", "2026-09-01T12:00:00+02:00"}, R"({"expiresAt":"2026-09-01T10:00:00Z"})"},
      {{"--upstream", " https://toaster : 8443 "}, R"({"upstream":{"scheme":"https","host":"toaster","port":8443}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.flags, " "));
    // A new instance for each round starts the answer sequence from its 404 again and keeps the
    // request count at exactly this run's.
    TestInstance fresh;
    fresh.onSequence("GET", demoTarget, {Reply::json("{}", 404), Reply::json("{}")});
    fresh.on("PUT", demoTarget, Reply::json("{}"));
    std::vector<std::string> args = {"--url",  fresh.url(), "site",       "add",   "demo",
                                     "--host", "h.test",    "--upstream", "web:80"};
    // The case's flags come last, so the `--upstream` case overrides the default `web:80` given
    // before it.
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    const RunResult r = cli.run(args);

    EXPECT_EQ(r.code, 0) << r.err;
    const Json expected = merged(R"({"hosts":["h.test"],"upstream":{"host":"web","port":80}})", c.body);
    const auto requests = fresh.requests();
    // The read, the PUT and the summary read. Fatal because the next line takes the request at
    // index 1.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Json::parse(requests[1].body), expected);
  }
}

TEST_F(SitesCommand, AddToAnExistingSiteChangesOnlyTheGivenFlagsFields) {
  struct Case {
    std::vector<std::string> flags;
    std::string patch;
  };
  // A given list replaces the stored one: the two `--host` flags yield exactly a, b and c, without
  // x or y. An upstream changes just the parts it names, so `toaster` alone keeps https and port
  // 3000. A date without a time means midnight UTC. An empty `--host` changes nothing, though the
  // record is still sent back.
  const Case cases[] = {
      {{"--widget"}, R"({"widget":{"enabled":true}})"},
      {{"--host", "a.test,b.test", "--host", " c.test "}, R"({"hosts":["a.test","b.test","c.test"]})"},
      {{"--email", "new@x.test"}, R"({"access":{"emailAllowlist":["new@x.test"]}})"},
      {{"--upstream", "toaster"}, R"({"upstream":{"host":"toaster"}})"},
      {{"--upstream", "http://toaster:8080"}, R"({"upstream":{"scheme":"http","host":"toaster","port":8080}})"},
      {{"--banner"}, R"({"injection":{"banner":true}})"},
      {{"--expires", "never"}, R"({"expiresAt":null})"},
      {{"--expires", "2026-09-01"}, R"({"expiresAt":"2026-09-01T00:00:00Z"})"},
      {{"--host", ""}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.flags, " "));
    TestInstance fresh;
    fresh.on("GET", demoTarget, Reply::json(plainSite));
    fresh.on("PUT", demoTarget, Reply::json("{}"));
    // Uses the alias `put`. No `--host` or `--upstream` is needed here, since those are demanded
    // of new sites only.
    std::vector<std::string> args = {"--url", fresh.url(), "site", "put", "demo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    const RunResult r = cli.run(args);

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(startsWith(r.out, "updated demo\nhosts ")) << r.out;
    const auto requests = fresh.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "PUT");
    // The whole record must go back, including the fields this client doesn't know, with the patch
    // as the sole difference.
    EXPECT_EQ(Json::parse(requests[1].body), merged(plainSite, c.patch));
  }
}

// The status alone marks the site as new, as the 404 comes with an empty body. JSON mode again
// skips the summary read, leaving two requests.
TEST_F(SitesCommand, AddWithJsonPrintsThePutAnswer) {
  instance.on("GET", demoTarget, Reply::json("", 404));
  instance.on("PUT", demoTarget, Reply::json(R"({"slug":"demo","hosts":["h.test"]})"));

  const RunResult r = run({"site", "add", "demo", "--host", "h.test", "--upstream", "web:80", "--json"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"slug\": \"demo\",\n  \"hosts\": [\n    \"h.test\"\n  ]\n}\n");
  EXPECT_EQ(instance.requests().size(), 2u);
}

// These refusals come after the read because the need for a host and an upstream depends on
// whether the site exists. The PUT must still not happen.
TEST_F(SitesCommand, AddRefusesAfterTheReadWithoutPutting) {
  const std::string notTime = " is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)";
  const std::string needsUpstream = "a new site needs --upstream <alias:port> — the container's docker network alias";
  const std::string noHost = "--upstream: no host — it is the container's docker network alias, e.g. toaster:3000";
  // The cases also fix the order of the checks. A bad upstream or expiry is reported ahead of a
  // missing host, the upstream ahead of the expiry, and a missing host ahead of a missing
  // upstream. A host list of blanks and commas counts as no host, and an empty `--upstream=` as
  // none given.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--upstream", "web:80"}, "a new site needs at least one --host"},
      {{"--host", "", "--upstream", "web:80"}, "a new site needs at least one --host"},
      {{"--host", " , "}, "a new site needs at least one --host"},
      {{"--host", "h.test"}, needsUpstream},
      {{"--host", "h.test", "--upstream="}, needsUpstream},
      {{"--upstream", "ftp://web:21"}, "--upstream: scheme \"ftp\" is not http or https"},
      {{"--expires", "soon"}, "--expires: \"soon\"" + notTime},
      {{"--expires="}, "--expires: empty timestamp"},
      {{"--upstream", ":80", "--expires", "soon"}, noHost},
  };
  for (const auto& [flags, message] : cases) {
    SCOPED_TRACE(join(flags, " "));
    TestInstance fresh;
    fresh.on("GET", demoTarget, Reply::json("{}", 404));
    std::vector<std::string> args = {"--url", fresh.url(), "site", "add", "demo"};
    args.insert(args.end(), flags.begin(), flags.end());

    const RunResult r = cli.run(args);

    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quarnel: " + message + "\n");
    EXPECT_EQ(requestLines(fresh), std::vector<std::string>{std::string("GET ") + demoTarget});
  }
}

// Mistakes that can be seen without the record are refused before any request. Flag messages name
// the flag with a single dash however it was typed.
TEST_F(SitesCommand, AddRefusesBadArgumentsBeforeTheRead) {
  const std::string usage = "site add <slug> --host <hostname> --upstream <alias:port> [flags]";
  expectUsageErrors({
      {{"site", "add"}, usage},
      {{"site", "add", "--host", "h.test"}, usage},
      {{"site", "add", "a", "b", "--host", "h.test"}, usage},
      {{"site", "add", "demo", "--host", "h", "extra"}, usage},
      {{"site", "add", "demo", "--nope"}, "flag provided but not defined: -nope"},
      {{"site", "add", "demo", "--session-hours", "many"},
       "invalid value \"many\" for flag -session-hours: parse error"},
      {{"site", "add", "demo", "--pin=maybe"}, "invalid boolean value \"maybe\" for -pin: parse error"},
      {{"site", "add", "demo", "--host"}, "flag needs an argument: -host"},
      {{"site", "add", "  ", "--host", "h"}, "no slug given"},
      {{"site", "put", "a?b", "--host", "h"}, "\"a?b\" is not a slug"},
  });
}

// `--widget=false` could be applied, but `access` is a list and can't take the PIN setting. The
// failure of one flag must keep the other from being written.
TEST_F(SitesCommand, AddIntoAGroupThatIsNoObjectFailsAndPutsNothing) {
  instance.on("GET", demoTarget, Reply::json(R"({"widget":{"enabled":true},"access":["pin"]})"));

  const RunResult r = run({"site", "add", "demo", "--widget=false", "--pin"});

  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "quarnel: access is not an object in this site record\n");
  EXPECT_EQ(requestLines(instance), std::vector<std::string>{std::string("GET ") + demoTarget});
}

// Stdout has to stay empty: `created` may appear only once the PUT has succeeded.
TEST_F(SitesCommand, AddEndsWithThePutsError) {
  instance.on("GET", demoTarget, Reply::json("{}", 404));
  instance.on("PUT", demoTarget, Reply::json(R"({"error":"boom"})", 500));

  const RunResult r = run({"site", "add", "demo", "--host", "h.test", "--upstream", "web:80"});

  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, apiError(500, "PUT", demoTarget));
}

// Calls the parser directly, so it needs neither the fixture nor an instance.
TEST(SitesParseUpstream, ReadsSchemeHostAndPort) {
  struct Case {
    std::string text;
    std::string parts;  // scheme|host|port with "-" for one not produced, or the usage error
  };
  // The scheme is matched in lower case only. Host and port are split at the first colon, so
  // `web:80:81` has the port text `80:81`. Blanks around host and port are accepted, yet an error
  // quotes the port as written, as in ` 80x`. Ports run from 1 to 65535 and may carry a plus sign.
  const Case cases[] = {
      {"toaster:3000", "-|toaster|3000"},
      {"  https://toaster:8443  ", "https|toaster|8443"},
      {"http://web", "http|web|-"},
      {"toaster", "-|toaster|-"},
      {" web : 80 ", "-|web|80"},
      {"web:65535", "-|web|65535"},
      {"web:1", "-|web|1"},
      {"web:+80", "-|web|80"},
      {"ftp://web:21", R"(--upstream: scheme "ftp" is not http or https)"},
      {"HTTP://web:80", R"(--upstream: scheme "HTTP" is not http or https)"},
      {"://web:80", R"(--upstream: scheme "" is not http or https)"},
      {":3000", "--upstream: no host — it is the container's docker network alias, e.g. toaster:3000"},
      {"https://:3000", "--upstream: no host — it is the container's docker network alias, e.g. toaster:3000"},
      {"  ", "--upstream: no host — it is the container's docker network alias, e.g. toaster:3000"},
      {"web:0", R"(--upstream: "0" is not a port)"},
      {"web:65536", R"(--upstream: "65536" is not a port)"},
      {"web:http", R"(--upstream: "http" is not a port)"},
      {"web: 80x", R"(--upstream: " 80x" is not a port)"},
      {"web:", R"(--upstream: "" is not a port)"},
      {"web:80:81", R"(--upstream: "80:81" is not a port)"},
      {"web:-1", R"(--upstream: "-1" is not a port)"},
  };
  for (const Case& c : cases) {
    std::string parts;
    // Both outcomes end up in one string, so a single comparison covers values and refusals. An
    // exception of another type is not caught and fails the test.
    try {
      const UpstreamParts p = parseUpstream(c.text);
      // The dash keeps an absent scheme or port apart from one that was given, a distinction `site
      // add` needs to leave stored parts alone.
      parts = p.scheme.value_or("-") + "|" + p.host + "|" + (p.port ? std::to_string(*p.port) : "-");
    } catch (const UsageError& e) {
      parts = e.what();
    }
    EXPECT_EQ(parts, c.parts) << quote(c.text);
  }
}

// ---- site rm ----

const std::string deleteWarning =
    "DELETE removes the whole site directory for \"demo\":\n"
    "  · every PIN, including ones a customer still has on a note\n"
    "  · every share link already pasted into an email\n"
    "  · every ticket raised from the review widget\n"
    "  · THE AUDIT LOG — who reviewed the site, when and how, is gone with it\n"
    "\n"
    "To stop serving and keep the history instead:\n"
    "  quarnel site set demo enabled=false\n"
    "  quarnel site set demo expiresAt=2026-09-01\n"
    "\n"
    "Re-run with --yes if deletion is really what you want.\n";

// Deleting needs explicit consent, and `--yes=false` doesn't count as such. No instance is given,
// so the refusal has to come before a connection is needed. The warning goes to stderr ahead of
// the error line, leaving stdout empty.
TEST_F(SitesCommand, RmWithoutYesWarnsAndRefusesWithoutAnyInstance) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"site", "rm", "demo"}, {"site", "delete", "demo", "--yes=false"}}) {
    const RunResult r = cli.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, deleteWarning + "quarnel: refusing to delete \"demo\" without --yes\n");
  }
}

// The quoted slug shows its tab as `\t`, whereas the suggested command repeats the raw text, hence
// the two blanks after `set` and a real tab before `enabled`.
TEST_F(SitesCommand, RmWarningNamesTheSlugAsTyped) {
  const RunResult r = cli.run({"site", "rm", " demo\t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(startsWith(r.err, "DELETE removes the whole site directory for \" demo\\t\":\n")) << r.err;
  EXPECT_NE(r.err.find("  quarnel site set  demo\t enabled=false\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("quarnel: refusing to delete \" demo\\t\" without --yes\n")) << r.err;
}

// An escape byte in the slug is replaced by U+FFFD, the bytes EF BF BD, in what is printed, so a
// terminal shows the remaining `[2J` as text instead of obeying it. The request still carries the
// real byte as `%1B`.
TEST_F(SitesCommand, RmEchoesNoTerminalControlOfTheSlug) {
  instance.on("DELETE", "/_quarnel/api/v1/sites/d%1B%5B2Jemo", Reply::json("", 204));
  // The hex escape ends at `[`, which is not a hex digit, so `\x1b` is exactly one byte here.
  const RunResult warned = cli.run({"site", "rm", "d\x1b[2Jemo"});
  EXPECT_EQ(warned.code, 1);
  EXPECT_NE(warned.err.find("  quarnel site set d\xEF\xBF\xBD[2Jemo enabled=false\n"), std::string::npos) << warned.err;
  const RunResult deleted = run({"site", "rm", "d\x1b[2Jemo", "--yes"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "deleted d\xEF\xBF\xBD[2Jemo\n");
}

// The message repeats the slug as typed, which explains the two blanks in `deleted  demo `, while
// the request uses the trimmed one. With `--json` the same plain line is printed, as the 204
// answer has no body to show.
TEST_F(SitesCommand, RmWithYesDeletesTheSite) {
  instance.on("DELETE", demoTarget, Reply::json("", 204));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"site", "rm", "demo", "--yes"}, "deleted demo\n"},
      {{"site", "delete", "--yes", " demo "}, "deleted  demo \n"},
      {{"--json", "site", "rm", "demo", "-yes"}, "deleted demo\n"},
  };
  for (const auto& [args, out] : cases) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }
  // Three runs give three DELETEs and nothing else: the site is not read first.
  EXPECT_EQ(requestLines(instance), std::vector<std::string>(3, std::string("DELETE ") + demoTarget));
}

// Usage, slug and flag mistakes come before the question of consent: `site rm` without a slug gets
// the usage line, and an unknown `--force` its own error instead of the deletion warning.
TEST_F(SitesCommand, RmRefusesBadArgumentsWithoutSending) {
  expectUsageErrors({
      {{"site", "rm", "--yes"}, "site rm <slug> [--yes]"},
      {{"site", "rm"}, "site rm <slug> [--yes]"},
      {{"site", "rm", "a", "b", "--yes"}, "site rm <slug> [--yes]"},
      {{"site", "rm", "a b", "--yes"}, "\"a b\" is not a slug"},
      {{"site", "rm", "..", "--yes"}, "\"..\" is not a slug"},
      {{"site", "rm", "demo", "--force"}, "flag provided but not defined: -force"},
  });
}

// Deleting a site that doesn't exist is not treated as success. The 404 is passed on with exit
// code 2, and no `deleted` line is printed.
TEST_F(SitesCommand, RmOfAMissingSiteIsTheInstancesError) {
  instance.on("DELETE", demoTarget, Reply::json(R"({"error":"not found"})", 404));
  const RunResult r = run({"site", "rm", "demo", "--yes"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, apiError(404, "DELETE", demoTarget));
}

}  // namespace
}  // namespace quarnel
