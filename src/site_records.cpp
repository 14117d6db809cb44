/*
 * Ties the JSON member names of a site record to the C++ fields that hold them, and derives the
 * short texts that listings show from those fields. Each shape() builds its table of name and
 * member pointer on first use and hands out the same object afterwards. The summaries read only
 * the record and, for state(), the time passed in; ways() and ssoLine() both rest on
 * ssoConfigured(), so they agree on when customer sign-on counts. sitePath() turns a typed slug
 * into a request path, and siteListMembers() narrows the site shape to what a list row needs.
 */
#include "site_records.h"

#include <charconv>

#include <fmt/format.h>

#include "errors.h"
#include "json.h"
#include "text.h"
#include "url.h"

namespace quarnel {

const RecordShape<SiteUpstream>& SiteUpstream::shape() {
  // A function-local static is built once, on the first call, even with several threads, and lives
  // until exit, so the returned reference stays valid. The other shape() functions follow the same
  // pattern. A new member needs both its field and a line here.
  static const auto s = RecordShape<SiteUpstream>()
                            .field("scheme", &SiteUpstream::Scheme)
                            .field("host", &SiteUpstream::Host)
                            .field("port", &SiteUpstream::Port)
                            .field("preserveHost", &SiteUpstream::PreserveHost);
  return s;
}

const RecordShape<SiteAccess>& SiteAccess::shape() {
  static const auto s = RecordShape<SiteAccess>()
                            .field("public", &SiteAccess::Public)
                            .field("pinEnabled", &SiteAccess::PinEnabled)
                            .field("magicLinkEnabled", &SiteAccess::MagicLinkEnabled)
                            .field("emailAllowlist", &SiteAccess::EmailAllowlist)
                            .field("staffSsoEnabled", &SiteAccess::StaffSsoEnabled)
                            .field("shareLinksEnabled", &SiteAccess::ShareLinksEnabled)
                            .field("sessionHours", &SiteAccess::SessionHours);
  return s;
}

// The secret itself has no member here: the record only says whether one is held, which ssoLine()
// reports as a confidential client.
const RecordShape<SiteSso>& SiteSso::shape() {
  static const auto s = RecordShape<SiteSso>()
                            .field("enabled", &SiteSso::Enabled)
                            .field("label", &SiteSso::Label)
                            .field("issuer", &SiteSso::Issuer)
                            .field("clientId", &SiteSso::ClientId)
                            .field("hasClientSecret", &SiteSso::HasClientSecret)
                            .field("requiredRole", &SiteSso::RequiredRole)
                            .field("allowedDomains", &SiteSso::AllowedDomains)
                            .field("extraScopes", &SiteSso::ExtraScopes);
  return s;
}

const RecordShape<SiteInjection>& SiteInjection::shape() {
  static const auto s = RecordShape<SiteInjection>()
                            .field("noIndex", &SiteInjection::NoIndex)
                            .field("blockCrawlerUserAgents", &SiteInjection::BlockCrawlerUserAgents)
                            .field("banner", &SiteInjection::Banner)
                            .field("bannerText", &SiteInjection::BannerText)
                            .field("bannerHref", &SiteInjection::BannerHref)
                            .field("headHtml", &SiteInjection::HeadHtml)
                            .field("bodyHtml", &SiteInjection::BodyHtml);
  return s;
}

const RecordShape<SiteMcp>& SiteMcp::shape() {
  static const auto s = RecordShape<SiteMcp>()
                            .field("enabled", &SiteMcp::Enabled)
                            .field("allowScript", &SiteMcp::AllowScript)
                            .field("callTimeoutSeconds", &SiteMcp::CallTimeoutSeconds)
                            .field("tokenDays", &SiteMcp::TokenDays);
  return s;
}

const RecordShape<SiteTickets>& SiteTickets::shape() {
  static const auto s =
      RecordShape<SiteTickets>().field("enabled", &SiteTickets::Enabled).field("webhookUrl", &SiteTickets::WebhookUrl);
  return s;
}

// The members mcp and tickets are records in their own right, with shapes of their own, so their
// fields are named there and not here.
const RecordShape<SiteWidget>& SiteWidget::shape() {
  static const auto s = RecordShape<SiteWidget>()
                            .field("enabled", &SiteWidget::Enabled)
                            .field("position", &SiteWidget::Position)
                            .field("showIdentity", &SiteWidget::ShowIdentity)
                            .field("mcp", &SiteWidget::Mcp)
                            .field("tickets", &SiteWidget::Tickets);
  return s;
}

const RecordShape<SiteTheme>& SiteTheme::shape() {
  static const auto s = RecordShape<SiteTheme>()
                            .field("title", &SiteTheme::Title)
                            .field("subtitle", &SiteTheme::Subtitle)
                            .field("logoUrl", &SiteTheme::LogoUrl)
                            .field("accent", &SiteTheme::Accent)
                            .field("locale", &SiteTheme::Locale);
  return s;
}

const RecordShape<Site>& Site::shape() {
  static const auto s = RecordShape<Site>()
                            .field("slug", &Site::Slug)
                            .field("displayName", &Site::DisplayName)
                            .field("hosts", &Site::Hosts)
                            .field("upstream", &Site::Upstream)
                            .field("access", &Site::Access)
                            .field("sso", &Site::Sso)
                            .field("injection", &Site::Injection)
                            .field("widget", &Site::Widget)
                            .field("theme", &Site::Theme)
                            .field("enabled", &Site::Enabled)
                            .field("expiresAt", &Site::ExpiresAt)
                            .field("createdAt", &Site::CreatedAt)
                            .field("updatedAt", &Site::UpdatedAt);
  return s;
}

std::vector<std::string> Site::ways() const {
  // Public access hides every other way: a site with both Public and PinEnabled set yields just
  // "public".
  if (Access.Public) return {"public"};
  std::vector<std::string> ways;
  ways.reserve(5);
  if (Access.PinEnabled) ways.push_back("pin");
  if (Access.MagicLinkEnabled) ways.push_back("magic-link");
  // Goes by ssoConfigured() and not by the bare flag, so single sign-on that is enabled with a
  // blank issuer is not listed. With PinEnabled also set, the result is then "pin" alone.
  if (ssoConfigured()) ways.push_back("customer-sso");
  if (Access.StaffSsoEnabled) ways.push_back("staff-sso");
  if (Access.ShareLinksEnabled) ways.push_back("share-links");
  if (ways.empty()) ways.push_back("none");
  return ways;
}

// Trims before testing, so an issuer or client id made of blanks counts as missing.
bool Site::ssoConfigured() const { return Sso.Enabled && !trim(Sso.Issuer).empty() && !trim(Sso.ClientId).empty(); }

// Builds the line from left to right, leaving out the parts that are empty. Issuer "idp", client
// id "web", role "staff" and domains "a" and "b" give "idp  client web  role staff  domains a,b".
std::string Site::ssoLine() const {
  if (!Sso.Enabled) return "off";
  if (!ssoConfigured()) return "enabled but incomplete — no issuer or client id, so the gate hides the button";
  std::string line = fmt::format("{}  client {}", trim(Sso.Issuer), trim(Sso.ClientId));
  if (const auto role = trim(Sso.RequiredRole); !role.empty()) line += fmt::format("  role {}", role);
  if (!Sso.AllowedDomains.empty()) line += "  domains " + join(Sso.AllowedDomains, ",");
  if (Sso.HasClientSecret) line += "  (confidential client)";
  return line;
}

// Disabled outranks expired, so a disabled site past its expiry reads "disabled". The comparison
// is strict: at the very instant of ExpiresAt the site is still "live", and without an expiry it
// never becomes "expired".
std::string Site::state(Timestamp now) const {
  if (!Enabled) return "disabled";
  if (ExpiresAt && *ExpiresAt < now) return "expired";
  return "live";
}

std::string Site::upstreamURL() const {
  // The literal is wrapped in a string_view on purpose: a bare "http" would make the conditional a
  // temporary std::string, and scheme would point into it after it was gone.
  const std::string_view scheme = Upstream.Scheme.empty() ? std::string_view("http") : Upstream.Scheme;
  // The longest int64_t takes 20 characters with its sign, so 24 are enough and the error code of
  // to_chars needs no check.
  char digits[24];
  const char* digitsEnd = std::to_chars(std::begin(digits), std::end(digits), Upstream.Port).ptr;
  const std::string_view port(digits, static_cast<size_t>(digitsEnd - digits));
  std::string url;
  url.reserve(scheme.size() + 3 + Upstream.Host.size() + 1 + port.size());
  return url.append(scheme).append("://").append(Upstream.Host).append(":").append(port);
}

// Commands call this before they send anything, so a bad slug stops them early. " docs " gives
// "/sites/docs", while "a/b" and "a b" are refused.
std::string sitePath(std::string_view slug) {
  const std::string_view trimmed = trim(slug);
  if (trimmed.empty()) throw UsageError("no slug given");
  if (trimmed.find_first_of("/?# ") != std::string_view::npos) {
    throw UsageError(fmt::format("{} is not a slug", quote(trimmed)));
  }
  return "/sites/" + pathSegment(trimmed, "slug");
}

// These are the members that a list row reads, directly or through upstreamURL(), ways() and
// state(); sso is here because ways() needs it. A column that draws on another member needs that
// member added.
const MemberSelection& siteListMembers() {
  static const MemberSelection shown =
      Site::shape().select({"slug", "hosts", "upstream", "access", "sso", "enabled", "expiresAt"});
  return shown;
}

}  // namespace quarnel
