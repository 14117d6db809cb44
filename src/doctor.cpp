/*
 * Builds the deployment checklist as a flat list of rows and turns it into a verdict, JSON or a
 * table. The instance rows come first, and a failure there does not stop the site rows. The site
 * record is then fetched once, and a failed read ends the list. A record that was read is handed
 * by reference to a fixed table of rules, some of which send further requests through the same
 * client, and live probes follow when asked for. Only "fail" rows count as problems, so "warn" and
 * "skip" rows leave the verdict healthy.
 */
#include "doctor.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "client.h"
#include "hostname.h"
#include "pin_records.h"
#include "probes.h"
#include "render.h"
#include "site_records.h"
#include "terminal.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr int64_t secondsPerWeek = int64_t{7} * 24 * 60 * 60;

/// What a record check found.
struct Finding {
  // One of "ok", "warn", "fail" or "skip". The choice between "warn" and "fail" decides whether
  // the row counts as a problem.
  std::string status;
  std::string detail;
};

/// Everything a record check may look at.
struct Inspection {
  // The members are references, so an Inspection must not outlive the client, record, path and
  // clock it was made from; siteChecks keeps them alive for its whole loop.
  Client& client;
  const Site& site;
  /// The slug as the user typed it.
  const std::string& slug;
  // Request path of the site record, to which the PIN and audit rules append "/pins" and "/audit".
  const std::string& path;
  const Clock& clock;
};

/// A record check: its finding, or nothing when the check does not apply to this site.
using RecordRule = std::optional<Finding> (*)(const Inspection&);

bool blank(std::string_view text) { return trim(text).empty(); }

/// Each host of `hosts` that names a host listed before it, as "earlier = later": the same name
/// twice, or one name written two ways ("bücher.example = xn--bcher-kva.example").
std::vector<std::string> repeatedHosts(const std::vector<std::string>& hosts) {
  // keys[i] is the comparable form of hosts[i]. A key is pushed even for a repeat, so that an
  // index found in one list stays valid in the other.
  std::vector<std::string> keys;
  std::vector<std::string> repeats;
  for (const std::string& host : hosts) {
    const std::string key = comparableHost(host);
    // The search comes before the push, or each host would match itself. It stops at the first
    // match: for a, b, a, a both repeats are set against the first entry, giving "a = a" twice.
    const auto earlier = std::find(keys.begin(), keys.end(), key);
    if (earlier != keys.end()) repeats.push_back(hosts[static_cast<size_t>(earlier - keys.begin())] + " = " + host);
    keys.push_back(key);
  }
  return repeats;
}

// The first test that hits is the only one reported: a list with both a capital letter and a
// repeated name shows just the capital letter until that is corrected.
std::optional<Finding> hostsRule(const Inspection& in) {
  const std::vector<std::string>& hosts = in.site.Hosts;
  if (hosts.empty()) return Finding{"fail", "no hostname — nothing routes to this site"};
  std::vector<std::string> upper;
  std::copy_if(hosts.begin(), hosts.end(), std::back_inserter(upper),
               [](const std::string& host) { return host != unicodeLower(host); });
  if (!upper.empty()) {
    return Finding{"warn", fmt::format("not lowercase: {} (hostnames are lowercased on load)", join(upper, ", "))};
  }
  if (const std::vector<std::string> repeats = repeatedHosts(hosts); !repeats.empty()) {
    return Finding{"warn", "listed more than once: " + join(repeats, ", ")};
  }
  return Finding{"ok", join(hosts, ", ")};
}

// The host is tested before the port, so a record with neither is reported for its host. Ports 1
// and 65535 are both accepted, while 0 fails.
std::optional<Finding> upstreamRule(const Inspection& in) {
  const SiteUpstream& upstream = in.site.Upstream;
  if (upstream.Host.empty()) {
    return Finding{"fail", "upstream.host is empty — it is the container's docker network alias"};
  }
  if (upstream.Port >= 1 && upstream.Port <= 65535) return Finding{"ok", in.site.upstreamURL()};
  return Finding{"fail", fmt::format("port {} is not a port", upstream.Port)};
}

// Sends no request: the alias has to be resolved on the docker host, so the row hands over the
// command to run there.
std::optional<Finding> upstreamAliasRule(const Inspection& in) {
  const std::string& host = in.site.Upstream.Host;
  return Finding{"skip", "only answerable on the box: docker exec quarnel getent hosts " + orDash(host)};
}

// A disabled site fails whatever its expiry says, and a site without an expiry is done before any
// date is compared.
std::optional<Finding> servingWindowRule(const Inspection& in) {
  const std::optional<Timestamp>& expiresAt = in.site.ExpiresAt;
  if (!in.site.Enabled) return Finding{"fail", "enabled=false — every visitor gets 503"};
  if (!expiresAt) return Finding{"ok", "live, no expiry"};
  const std::string when = fmtTime(expiresAt);
  // Both comparisons are strict. With the clock at second 1000, an expiry at 999 has expired, one
  // from 1000 to 605799 gets the warning below, and one at 605800, exactly a week ahead, is
  // plainly live.
  if (*expiresAt < in.clock()) return Finding{"fail", "expired " + when + " — every visitor gets 503"};
  Timestamp weekAhead = in.clock();
  weekAhead.seconds += secondsPerWeek;
  if (*expiresAt < weekAhead) return Finding{"warn", "expires " + when + " (within a week)"};
  return Finding{"ok", "live until " + when};
}

std::optional<Finding> wayInRule(const Inspection& in) {
  const std::vector<std::string> ways = in.site.ways();
  if (in.site.Access.Public) return Finding{"warn", "public — no gate at all; only the crawler policy applies"};
  // front() needs ways() to hold at least one entry; a site with no open door is recognised by
  // "none" in first place.
  if (ways.front() == "none") return Finding{"fail", "every door is closed: nobody can reach this site"};
  return Finding{"ok", join(ways, ", ")};
}

std::optional<Finding> usablePinRule(const Inspection& in) {
  // No row when PINs are off or the site is public, as no visitor then depends on one; this also
  // spares the request.
  if (!in.site.Access.PinEnabled || in.site.Access.Public) return std::nullopt;
  PinCount pins;
  try {
    pins = usablePins(in.client, in.path, in.clock());
  } catch (const std::exception& e) {
    return Finding{"fail", firstLine(e)};
  }
  // Severity depends on the other doors. With 0 of 3 PINs usable the row is "fail" when ways() is
  // exactly {"pin"}, but "warn" when another way in is listed beside it.
  const bool onlyDoor = in.site.ways() == std::vector<std::string>{"pin"};
  if (pins.usable > 0) return Finding{"ok", fmt::format("{} of {} usable", pins.usable, pins.total)};
  if (onlyDoor && pins.total == 0) {
    return Finding{"fail",
                   fmt::format("the PIN form is the only door and no PIN exists — `quarnel pin create {}`", in.slug)};
  }
  if (onlyDoor) {
    return Finding{
        "fail", fmt::format("the PIN form is the only door and all {} PINs are revoked, expired or spent", pins.total)};
  }
  return Finding{"warn", fmt::format("no usable PIN ({} on record); the other doors still work", pins.total)};
}

std::optional<Finding> magicLinkRule(const Inspection& in) {
  const SiteAccess& access = in.site.Access;
  // Having links switched off or a filled allowlist gives no row at all, not an "ok" one.
  if (!access.MagicLinkEnabled || !access.EmailAllowlist.empty()) return std::nullopt;
  return Finding{"warn", "magic links are on with an empty allowlist — anyone who guesses an address is let in"};
}

std::optional<Finding> customerSsoRule(const Inspection& in) {
  const SiteSso& sso = in.site.Sso;
  if (!sso.Enabled) return std::nullopt;
  // Gaps are collected before returning, so that one row can name both: "issuer and clientId".
  std::vector<std::string> missing;
  if (blank(sso.Issuer)) missing.push_back("issuer");
  if (blank(sso.ClientId)) missing.push_back("clientId");
  if (!missing.empty()) {
    return Finding{"fail", fmt::format("sso.enabled with no {} — the gate hides the button rather than erroring",
                                       join(missing, " and "))};
  }
  const std::string_view issuer = trim(sso.Issuer);
  // Either restriction is enough to pass; the warning needs both to be absent. A role made of
  // whitespace alone counts as absent.
  if (blank(sso.RequiredRole) && sso.AllowedDomains.empty()) {
    return Finding{"warn",
                   fmt::format("anyone {} authenticates is let in — no requiredRole, no allowedDomains", issuer)};
  }
  const std::string origin = in.site.Hosts.empty() ? "https://<host>" : "https://" + in.site.Hosts.front();
  const std::string redirectURI = origin + in.client.Prefix + "/signin-sso";
  return Finding{"ok", fmt::format("{} — {} must be a registered redirect URI", issuer, redirectURI)};
}

std::optional<Finding> crawlerPolicyRule(const Inspection& in) {
  const SiteInjection& injection = in.site.Injection;
  if (injection.NoIndex && injection.BlockCrawlerUserAgents) return Finding{"ok", "noindex + user-agent block"};
  if (injection.NoIndex) return Finding{"warn", "blockCrawlerUserAgents is off; noindex is advisory for AI crawlers"};
  if (injection.BlockCrawlerUserAgents) {
    return Finding{"warn", "noIndex is off; only the user-agent block stands between this and Google"};
  }
  return Finding{"fail", "noIndex and blockCrawlerUserAgents are both off — this site can be indexed"};
}

std::optional<Finding> widgetScriptRule(const Inspection& in) {
  if (!in.site.Widget.Mcp.AllowScript) return std::nullopt;
  return Finding{"warn", "allowScript is on — the connector URL is an execution credential on this origin"};
}

std::optional<Finding> widgetConfigRule(const Inspection& in) {
  const SiteWidget& widget = in.site.Widget;
  // Of the four combinations only bridge on with widget off is worth a row.
  if (!widget.Mcp.Enabled || widget.Enabled) return std::nullopt;
  return Finding{"warn", "widget.mcp.enabled with widget.enabled=false — the bridge has no page to attach to"};
}

std::optional<Finding> auditLogRule(const Inspection& in) {
  try {
    // The answer is discarded: the check passes when the request does not throw, so a single entry
    // is enough to ask for.
    in.client.get(in.path + "/audit?limit=1");
  } catch (const std::exception& e) {
    return Finding{"fail", firstLine(e)};
  }
  return Finding{"ok", "readable"};
}

/// The checks of a site record that was read, in the order of the report.
struct RecordCheck {
  const char* name;
  RecordRule rule;
};
// siteChecks walks this table from top to bottom, so the order here is the order of the rows. A
// new rule needs only a function of the RecordRule type and an entry here; its name is used both
// for the progress notice and for the row.
constexpr RecordCheck recordChecks[] = {
    {"hosts", hostsRule},
    {"upstream", upstreamRule},
    {"upstream alias resolves", upstreamAliasRule},
    {"serving window", servingWindowRule},
    {"a way in", wayInRule},
    {"usable PIN", usablePinRule},
    {"magic-link allowlist", magicLinkRule},
    {"customer SSO", customerSsoRule},
    {"crawler policy", crawlerPolicyRule},
    {"widget run_js", widgetScriptRule},
    {"widget config", widgetConfigRule},
    {"audit log", auditLogRule},
};

Check instanceCheck(Client& client) {
  const std::string name = "instance reachable";
  try {
    return {name, "ok", fmt::format("{} reports version {}", redactURL(client.BaseURL), probeHealth(client))};
  } catch (const std::exception& e) {
    return {name, "fail", e.what()};
  }
}

/// The "admin credential" row, judged by the site list request; when `siteList` is wanted and the
/// list is too large to read, a "site list" row of its own says so, as the token was accepted.
std::vector<Check> credentialChecks(Client& client, std::optional<std::string>* siteList) {
  const std::string name = "admin credential";
  const Check accepted{name, "ok", "accepted (source: " + client.TokenSource + ")"};
  try {
    std::string answer = client.get("/sites");
    // Assigned only once the request has returned, so an exception leaves the caller's optional
    // untouched.
    if (siteList) *siteList = std::move(answer);
  } catch (const AnswerTooLarge& e) {
    // Handlers are tried in order, so this one has to stand before the general one, which would
    // report an accepted token as a failed credential.
    if (!siteList) return {accepted};
    return {accepted, {"site list", "fail", firstLine(e)}};
  } catch (const std::exception& e) {
    return {{name, "fail", firstLine(e)}};
  }
  return {accepted};
}

/// The site record, or the "fail" row that ends the checklist.
struct SiteRead {
  // The row is always filled; the site is present only when the row is "ok", and callers test that
  // rather than the status text.
  Check row;
  std::optional<Site> site;
  std::string path;
};

SiteRead readSiteRecord(Client& client, const std::string& slug) {
  const std::string name = "site record";
  SiteRead read{{name, "", ""}, std::nullopt, ""};
  try {
    // A slug that sitePath refuses ends here, before any request is sent.
    read.path = sitePath(slug);
  } catch (const UsageError& e) {
    read.row = {name, "fail", e.what()};
    return read;
  }
  Site site;
  try {
    client.getJSON(read.path, site);
  } catch (const std::exception& e) {
    read.row = {name, "fail", firstLine(e)};
    return read;
  }
  // The row is formatted before the record is moved from, because it reads the record's strings.
  read.row = {name, "ok", fmt::format("{} → {}", site.Slug, orDash(site.DisplayName))};
  read.site = std::move(site);
  return read;
}

}  // namespace

std::vector<std::string> failingChecks(const std::vector<Check>& checks) {
  std::vector<std::string> names;
  for (const Check& check : checks) {
    if (check.Status == "fail") names.push_back(check.Name);
  }
  return names;
}

// Equals the size of failingChecks for the same rows, without copying their names.
int problemCount(const std::vector<Check>& checks) {
  return static_cast<int>(
      std::count_if(checks.begin(), checks.end(), [](const Check& check) { return check.Status == "fail"; }));
}

nlohmann::ordered_json checksJSON(const std::vector<Check>& checks) {
  // Made an array explicitly, so that an empty checklist prints as [] and not as null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Check& check : checks) {
    rows.push_back({{"name", check.Name}, {"status", check.Status}, {"detail", check.Detail}});
  }
  return rows;
}

void printChecks(std::ostream& out, const std::vector<Check>& checks, const Platform& platform) {
  std::vector<Row> rows;
  rows.reserve(checks.size());
  for (const Check& check : checks) rows.push_back({check.Status, check.Name, check.Detail});
  table(out, {"", "CHECK", "DETAIL"}, rows, colouredColumn(platform, 0, statusColour));
}

std::string firstLine(const std::exception& error) {
  const std::string_view text = error.what();
  // Without a line feed find gives npos, and substr then takes the whole message.
  std::string line(text.substr(0, text.find('\n')));
  if (const auto* atProxy = dynamic_cast<const ProxyFailure*>(&error)) line += " — proxy " + atProxy->Proxy;
  return line;
}

PinCount usablePins(Client& client, std::string_view sitePath, Timestamp now) {
  std::vector<Pin> pins;
  client.getJSON(std::string(sitePath) + "/pins", pins);
  PinCount count;
  count.total = static_cast<int>(pins.size());
  count.usable = static_cast<int>(
      std::count_if(pins.begin(), pins.end(), [now](const Pin& pin) { return pin.state(now) == "usable"; }));
  return count;
}

std::vector<Check> runDoctor(Client& client, const std::string& slug, bool viaBase, bool probe, const Clock& clock,
                             const CheckStarted& started) {
  // The null pointer says the site list itself is not wanted, so a list too large to read adds no
  // row here.
  std::vector<Check> checks = instanceChecks(client, nullptr, started);
  std::vector<Check> site = siteChecks(client, slug, viaBase, probe, clock, started);
  checks.insert(checks.end(), std::make_move_iterator(site.begin()), std::make_move_iterator(site.end()));
  return checks;
}

std::vector<Check> instanceChecks(Client& client, std::optional<std::string>* siteList, const CheckStarted& started) {
  if (started) started("instance reachable");
  Check instance = instanceCheck(client);
  if (started) started("admin credential");
  std::vector<Check> rows = {std::move(instance)};
  for (Check& row : credentialChecks(client, siteList)) rows.push_back(std::move(row));
  return rows;
}

std::vector<Check> siteChecks(Client& client, const std::string& slug, bool viaBase, bool probe, const Clock& clock,
                              const CheckStarted& started) {
  if (started) started("site record");
  SiteRead read = readSiteRecord(client, slug);
  std::vector<Check> checks = {read.row};
  if (!read.site) return checks;

  const Site& site = *read.site;
  // Refers into `read`, which therefore has to stay in place, unmoved, until the rules have run.
  const Inspection inspection{client, site, slug, read.path, clock};
  for (const RecordCheck& check : recordChecks) {
    // Announced before the rule runs, as the rule may wait on a request, and even when it then
    // gives no row.
    if (started) started(check.name);
    if (const std::optional<Finding> found = check.rule(inspection)) {
      checks.push_back({check.name, found->status, found->detail});
    }
  }
  if (probe) {
    const std::vector<Check> probes = probeHosts(client, site, viaBase, clock, started);
    checks.insert(checks.end(), probes.begin(), probes.end());
  } else {
    // A skipped row takes the place of the probes, so the report shows that they were left out.
    checks.push_back({"gate on the public hostname", "skip", "--no-probe"});
  }
  checks.push_back({"customer container has no public route", "skip",
                    "verify in Coolify: the app must have an empty Domains/FQDN field"});
  return checks;
}

}  // namespace quarnel
