#include "sites.h"

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "errors.h"
#include "text.h"

namespace quarnel {

const Schema<SiteUpstream>& SiteUpstream::schema() {
  static const auto s = Schema<SiteUpstream>()
                            .field("scheme", &SiteUpstream::Scheme)
                            .field("host", &SiteUpstream::Host)
                            .field("port", &SiteUpstream::Port)
                            .field("preserveHost", &SiteUpstream::PreserveHost);
  return s;
}

const Schema<SiteAccess>& SiteAccess::schema() {
  static const auto s = Schema<SiteAccess>()
                            .field("public", &SiteAccess::Public)
                            .field("pinEnabled", &SiteAccess::PinEnabled)
                            .field("magicLinkEnabled", &SiteAccess::MagicLinkEnabled)
                            .field("emailAllowlist", &SiteAccess::EmailAllowlist)
                            .field("staffSsoEnabled", &SiteAccess::StaffSsoEnabled)
                            .field("shareLinksEnabled", &SiteAccess::ShareLinksEnabled)
                            .field("sessionHours", &SiteAccess::SessionHours);
  return s;
}

const Schema<SiteSso>& SiteSso::schema() {
  static const auto s = Schema<SiteSso>()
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

const Schema<SiteInjection>& SiteInjection::schema() {
  static const auto s = Schema<SiteInjection>()
                            .field("noIndex", &SiteInjection::NoIndex)
                            .field("blockCrawlerUserAgents", &SiteInjection::BlockCrawlerUserAgents)
                            .field("banner", &SiteInjection::Banner)
                            .field("bannerText", &SiteInjection::BannerText)
                            .field("bannerHref", &SiteInjection::BannerHref)
                            .field("headHtml", &SiteInjection::HeadHtml)
                            .field("bodyHtml", &SiteInjection::BodyHtml);
  return s;
}

const Schema<SiteMcp>& SiteMcp::schema() {
  static const auto s = Schema<SiteMcp>()
                            .field("enabled", &SiteMcp::Enabled)
                            .field("allowScript", &SiteMcp::AllowScript)
                            .field("callTimeoutSeconds", &SiteMcp::CallTimeoutSeconds)
                            .field("tokenDays", &SiteMcp::TokenDays);
  return s;
}

const Schema<SiteTickets>& SiteTickets::schema() {
  static const auto s =
      Schema<SiteTickets>().field("enabled", &SiteTickets::Enabled).field("webhookUrl", &SiteTickets::WebhookUrl);
  return s;
}

const Schema<SiteWidget>& SiteWidget::schema() {
  static const auto s = Schema<SiteWidget>()
                            .field("enabled", &SiteWidget::Enabled)
                            .field("position", &SiteWidget::Position)
                            .field("showIdentity", &SiteWidget::ShowIdentity)
                            .field("mcp", &SiteWidget::Mcp)
                            .field("tickets", &SiteWidget::Tickets);
  return s;
}

const Schema<SiteTheme>& SiteTheme::schema() {
  static const auto s = Schema<SiteTheme>()
                            .field("title", &SiteTheme::Title)
                            .field("subtitle", &SiteTheme::Subtitle)
                            .field("logoUrl", &SiteTheme::LogoUrl)
                            .field("accent", &SiteTheme::Accent)
                            .field("locale", &SiteTheme::Locale);
  return s;
}

const Schema<Site>& Site::schema() {
  static const auto s = Schema<Site>()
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
  if (Access.Public) return {"public"};
  std::vector<std::string> ways;
  if (Access.PinEnabled) ways.push_back("pin");
  if (Access.MagicLinkEnabled) ways.push_back("magic-link");
  if (ssoConfigured()) ways.push_back("customer-sso");
  if (Access.StaffSsoEnabled) ways.push_back("staff-sso");
  if (Access.ShareLinksEnabled) ways.push_back("share-links");
  if (ways.empty()) ways.push_back("none");
  return ways;
}

bool Site::ssoConfigured() const { return Sso.Enabled && !trim(Sso.Issuer).empty() && !trim(Sso.ClientId).empty(); }

std::string Site::ssoLine() const {
  if (!Sso.Enabled) return "off";
  if (!ssoConfigured()) return "enabled but incomplete — no issuer or client id, so the gate hides the button";
  std::string line = fmt::format("{}  client {}", trim(Sso.Issuer), trim(Sso.ClientId));
  if (const auto role = trim(Sso.RequiredRole); !role.empty()) line += fmt::format("  role {}", role);
  if (!Sso.AllowedDomains.empty()) line += "  domains " + join(Sso.AllowedDomains, ",");
  if (Sso.HasClientSecret) line += "  (confidential client)";
  return line;
}

std::string Site::state(Timestamp now) const {
  if (!Enabled) return "disabled";
  if (ExpiresAt && *ExpiresAt < now) return "expired";
  return "live";
}

std::string Site::upstreamURL() const {
  return fmt::format("{}://{}:{}", Upstream.Scheme.empty() ? "http" : Upstream.Scheme, Upstream.Host, Upstream.Port);
}

std::string sitePath(std::string_view slug) {
  const std::string_view trimmed = trim(slug);
  if (trimmed.empty()) throw UsageError("no slug given");
  if (trimmed.find_first_of("/?# ") != std::string_view::npos) {
    throw UsageError(fmt::format("{} is not a slug", quote(trimmed)));
  }
  return "/sites/" + pathSegment(trimmed, "slug");
}

ReadSite readSite(Client& client, std::string_view path) {
  std::string body;
  try {
    body = client.get(path);
  } catch (const APIError& e) {
    if (e.Status == 404) return {OrderedJson::object(), false};
    throw;
  }
  OrderedJson record;
  try {
    record = OrderedJson::parse(body);
  } catch (const OrderedJson::parse_error& e) {
    throw Failure(std::string("the instance's site record is not an object: ") + e.what());
  }
  if (!record.is_object()) {
    throw Failure("the instance's site record is not an object: the answer is JSON " +
                  std::string(record.type_name()));
  }
  return {std::move(record), true};
}

void siteList(App&, const Args&) { throw Failure("not implemented yet"); }
void siteGet(App&, const Args&) { throw Failure("not implemented yet"); }
void siteAdd(App&, const Args&) { throw Failure("not implemented yet"); }
void siteSet(App&, const Args&) { throw Failure("not implemented yet"); }
void siteRm(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
