// `site add`: create a site, or change an existing one, from the everyday flags of a preview.
#include <set>
#include <string>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "errors.h"
#include "flags.h"
#include "render.h"
#include "schema.h"
#include "site_records.h"
#include "sites.h"
#include "text.h"

namespace quarnel {

namespace {

/// The flags of `site add`, one member per flag, holding the declared defaults until parsed.
struct SiteAddFlags {
  // Both lists, `hosts` and `emails`, are written whenever they hold something, and the new list
  // takes the place of the record's whole list.
  Repeatable hosts;
  std::string upstream;
  std::string displayName;
  Repeatable emails;
  OptionalString banner;
  // The defaults from here on never reach a record by themselves: apply() writes such a member
  // only when its flag was given, so an existing site keeps settings the command line does not
  // mention.
  bool pin = true;
  bool magicLink = false;
  bool staffSso = true;
  bool shareLinks = true;
  bool isPublic = false;
  bool widget = false;
  std::string accent;
  std::string locale;
  int64_t sessionHours = 0;
  std::string expires;
  std::string title;
  std::string subtitle;

  /// Writes the flags named in `given` (and non-empty host and email lists) into `record`; `now`
  /// anchors an --expires duration. Throws UsageError for --upstream and --expires, Failure when
  /// a group of the record is not an object.
  void apply(OrderedJson& record, const std::set<std::string>& given, Timestamp now) const;
};

/// The RFC 3339 text of an --expires value, or null for "never" and "null" in any letter case.
OrderedJson expiryValue(const std::string& text, Timestamp now) {
  // Tested before parseExpires, so that these two words become a JSON null, which clears the date,
  // and are not parsed as a time.
  if (equalFold(text, "never") || equalFold(text, "null")) return nullptr;
  return parseExpires(text, now);
}

// Edits the record in place, so a field without a flag keeps what the instance had. Hosts, emails
// and upstream go by non-emptiness, the others by `given`, which alone tells an explicit false
// from a default one. A throw from a parser can leave the record half changed; siteAdd then never
// reaches its PUT.
void SiteAddFlags::apply(OrderedJson& record, const std::set<std::string>& given, Timestamp now) const {
  const auto writeIfGiven = [&](const char* flag, const char* path, const OrderedJson& value) {
    if (given.contains(flag)) setPath(record, path, value);
  };
  if (!hosts.values.empty()) setPath(record, "hosts", hosts.values);
  // The parts are written one by one: "toaster:3000" sets host and port and leaves the record's
  // scheme alone, and a value without a port leaves the port already there.
  if (!upstream.empty()) {
    const UpstreamParts parts = parseUpstream(upstream);
    if (parts.scheme) setPath(record, "upstream.scheme", *parts.scheme);
    setPath(record, "upstream.host", parts.host);
    if (parts.port) setPath(record, "upstream.port", *parts.port);
  }
  writeIfGiven("display-name", "displayName", displayName);
  if (!emails.values.empty()) setPath(record, "access.emailAllowlist", emails.values);
  writeIfGiven("pin", "access.pinEnabled", pin);
  writeIfGiven("magic-link", "access.magicLinkEnabled", magicLink);
  writeIfGiven("staff-sso", "access.staffSsoEnabled", staffSso);
  writeIfGiven("share-links", "access.shareLinksEnabled", shareLinks);
  writeIfGiven("public", "access.public", isPublic);
  writeIfGiven("session-hours", "access.sessionHours", sessionHours);
  writeIfGiven("widget", "widget.enabled", widget);
  writeIfGiven("accent", "theme.accent", accent);
  writeIfGiven("locale", "theme.locale", locale);
  writeIfGiven("title", "theme.title", title);
  writeIfGiven("subtitle", "theme.subtitle", subtitle);
  // Giving the flag switches the banner on; with an empty text the wording already in the record
  // stays.
  if (given.contains("banner")) {
    setPath(record, "injection.banner", true);
    if (!banner.value.empty()) setPath(record, "injection.bannerText", banner.value);
  }
  // Not done through writeIfGiven, whose arguments are evaluated before the call: expiryValue
  // would then parse, and could refuse, a time nobody gave.
  if (given.contains("expires")) setPath(record, "expiresAt", expiryValue(expires, now));
}

/// Refuses a new site that lacks a host or an upstream.
void requireNewSiteBasics(const SiteAddFlags& values) {
  // Looks at the flags and not at the record, so it suits only a site that does not exist yet; an
  // existing one may be changed with neither flag.
  if (values.hosts.values.empty()) throw UsageError("a new site needs at least one --host");
  if (values.upstream.empty()) {
    throw UsageError("a new site needs --upstream <alias:port> — the container's docker network alias");
  }
}

}  // namespace

// Works as read, modify, write: the PUT carries the whole record, so it has to start from what
// readSite returned or unmentioned fields would be lost.
void siteAdd(App& app, const Parsed<SiteAddFlags>& line) {
  const std::string& slug = line.operands[0];
  const std::string path = sitePath(slug);

  Client& client = app.client();
  SiteRecord site = readSite(client, path);
  line.options.apply(site.record, line.given, app.platform.now());
  // Both this check and apply() come before the PUT, so a usage error sends nothing.
  if (!site.exists) requireNewSiteBasics(line.options);
  const std::string answer = client.send("PUT", path, site.record);
  if (app.globals.jsonOut) return printJSON(app.out, answer);
  // `exists` dates from before the PUT, which is why it still tells a created site from an updated
  // one.
  app.out << (site.exists ? "updated " : "created ") << slug << '\n';
  printSiteSummary(app, path);
}

// The first text of each entry is the name that apply() looks up in `given`. If the two differ,
// the flag still parses but its value is silently not written.
constexpr FlagSpec siteAddFlags[] = {
    flag<&SiteAddFlags::hosts>("host", "public hostname; repeat or comma-separate for more"),
    flag<&SiteAddFlags::upstream>("upstream", "docker network alias and port, e.g. toaster:3000"),
    flag<&SiteAddFlags::displayName>("display-name", "name shown on the gate page"),
    flag<&SiteAddFlags::emails>("email", "address or @domain allowed a magic link; repeatable"),
    flag<&SiteAddFlags::banner>("banner", "inject the private-preview banner; --banner=\"text\" to word it"),
    flag<&SiteAddFlags::pin>("pin", "offer the PIN form"),
    flag<&SiteAddFlags::magicLink>("magic-link", "offer the email magic link (needs SMTP on the instance)"),
    flag<&SiteAddFlags::staffSso>("staff-sso", "let staff in over Keycloak (needs OIDC on the instance)"),
    flag<&SiteAddFlags::shareLinks>("share-links", "accept signed share links"),
    flag<&SiteAddFlags::isPublic>("public", "no gate at all; crawler policy still applies"),
    flag<&SiteAddFlags::widget>("widget", "inject the Vireo-12 review widget"),
    flag<&SiteAddFlags::accent>("accent", "gate page accent colour, e.g. #f87f2e"),
    flag<&SiteAddFlags::locale>("locale", "gate page language: da | en"),
    flag<&SiteAddFlags::sessionHours>("session-hours", "lifetime of the access cookie"),
    flag<&SiteAddFlags::expires>("expires", "time", "when the preview stops serving: 2026-09-01, 30d"),
    flag<&SiteAddFlags::title>("title", "gate page heading"),
    flag<&SiteAddFlags::subtitle>("subtitle", "gate page subheading"),
};

// The single Slug operand declared here is what lets siteAdd read operands[0] without a check.
constinit const Command siteAddCommand = {
    .words = {"site", "add"},
    .aliases = {"put"},
    .section = "sites",
    .usage = {{"site add <slug> --host <h> --upstream <a:port>",
               "create it, or change an existing one (read-modify-write)"}},
    .synopsis = "site add <slug> --host <hostname> --upstream <alias:port> [flags]",
    .flags = siteAddFlags,
    .operands = {Operand::Slug},
    .handler = handle<siteAdd>,
};

}  // namespace quarnel
