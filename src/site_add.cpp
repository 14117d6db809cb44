// `site add`: create a site, or change an existing one, from the everyday flags of a preview.
#include <set>
#include <string>

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "errors.h"
#include "flags.h"
#include "render.h"
#include "schema.h"
#include "sites.h"
#include "text.h"

namespace quarnel {

namespace {

/// The flags of `site add`, one member per flag, holding the declared defaults until parsed.
struct SiteAddFlags {
  Repeatable hosts;
  std::string upstream;
  std::string displayName;
  Repeatable emails;
  OptionalString banner;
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

  /// Registers the 17 flags on `flags`.
  void bind(FlagSet& flags);

  /// Writes the flags named in `given` (and non-empty host and email lists) into `record`; `now`
  /// anchors an --expires duration. Throws UsageError for --upstream and --expires, Failure when
  /// a group of the record is not an object.
  void apply(OrderedJson& record, const std::set<std::string>& given, Timestamp now) const;
};

void SiteAddFlags::bind(FlagSet& flags) {
  flags.repeatable("host", &hosts)
      .text("upstream", &upstream)
      .text("display-name", &displayName)
      .repeatable("email", &emails)
      .optional("banner", &banner)
      .boolean("pin", &pin)
      .boolean("magic-link", &magicLink)
      .boolean("staff-sso", &staffSso)
      .boolean("share-links", &shareLinks)
      .boolean("public", &isPublic)
      .boolean("widget", &widget)
      .text("accent", &accent)
      .text("locale", &locale)
      .integer("session-hours", &sessionHours)
      .text("expires", &expires)
      .text("title", &title)
      .text("subtitle", &subtitle);
}

/// The RFC 3339 text of an --expires value, or null for "never" and "null" in any letter case.
OrderedJson expiryValue(const std::string& text, Timestamp now) {
  if (equalFold(text, "never") || equalFold(text, "null")) return nullptr;
  return parseExpires(text, now);
}

void SiteAddFlags::apply(OrderedJson& record, const std::set<std::string>& given, Timestamp now) const {
  const auto writeIfGiven = [&](const char* flag, const char* path, const OrderedJson& value) {
    if (given.contains(flag)) setPath(record, path, value);
  };
  if (!hosts.values.empty()) setPath(record, "hosts", hosts.values);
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
  if (given.contains("banner")) {
    setPath(record, "injection.banner", true);
    if (!banner.value.empty()) setPath(record, "injection.bannerText", banner.value);
  }
  if (given.contains("expires")) setPath(record, "expiresAt", expiryValue(expires, now));
}

/// Refuses a new site that lacks a host or an upstream.
void requireNewSiteBasics(const SiteAddFlags& values) {
  if (values.hosts.values.empty()) throw UsageError("a new site needs at least one --host");
  if (values.upstream.empty()) {
    throw UsageError("a new site needs --upstream <alias:port> — the container's docker network alias");
  }
}

}  // namespace

void siteAdd(App& app, const Args& args) {
  SiteAddFlags values;
  FlagSet flags(siteAddCommand);
  values.bind(flags);
  const Args positional = parseCommand(flags, args);
  if (positional.size() != 1) throw UsageError("site add <slug> --host <hostname> --upstream <alias:port> [flags]");
  const std::string& slug = positional[0];
  const std::string path = sitePath(slug);

  Client& client = app.client();
  SiteRecord site = readSite(client, path);
  values.apply(site.record, flags.given(), app.platform.now());
  if (!site.exists) requireNewSiteBasics(values);
  const std::string answer = client.send("PUT", path, site.record);
  if (app.globals.jsonOut) return printJSON(app.out, answer);
  app.out << (site.exists ? "updated " : "created ") << slug << '\n';
  printSiteSummary(app, path);
}

constinit const Command siteAddCommand = {
    .words = {"site", "add"},
    .aliases = {"put"},
    .flags = {
        {"host", FlagKind::Repeatable},
        {"upstream", FlagKind::Text},
        {"display-name", FlagKind::Text},
        {"email", FlagKind::Repeatable},
        {"banner", FlagKind::Optional},
        {"pin", FlagKind::Boolean},
        {"magic-link", FlagKind::Boolean},
        {"staff-sso", FlagKind::Boolean},
        {"share-links", FlagKind::Boolean},
        {"public", FlagKind::Boolean},
        {"widget", FlagKind::Boolean},
        {"accent", FlagKind::Text},
        {"locale", FlagKind::Text},
        {"session-hours", FlagKind::Integer},
        {"expires", FlagKind::Text},
        {"title", FlagKind::Text},
        {"subtitle", FlagKind::Text},
    },
    .operands = {Operand::Slug},
    .handler = siteAdd,
};

}  // namespace quarnel
