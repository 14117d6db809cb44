// The site record as the admin API returns it, its parts and summaries, and its API path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_shape.h"
#include "timestamp.h"

namespace quarnel {

struct SiteUpstream {
  std::string Scheme;
  std::string Host;
  int64_t Port = 0;
  bool PreserveHost = false;
  static const RecordShape<SiteUpstream>& shape();
};

struct SiteAccess {
  bool Public = false;
  bool PinEnabled = false;
  bool MagicLinkEnabled = false;
  std::vector<std::string> EmailAllowlist;
  bool StaffSsoEnabled = false;
  bool ShareLinksEnabled = false;
  int64_t SessionHours = 0;
  static const RecordShape<SiteAccess>& shape();
};

struct SiteSso {
  bool Enabled = false;
  std::string Label;
  std::string Issuer;
  std::string ClientId;
  bool HasClientSecret = false;
  std::string RequiredRole;
  std::vector<std::string> AllowedDomains;
  std::vector<std::string> ExtraScopes;
  static const RecordShape<SiteSso>& shape();
};

struct SiteInjection {
  bool NoIndex = false;
  bool BlockCrawlerUserAgents = false;
  bool Banner = false;
  std::string BannerText;
  std::string BannerHref;
  std::string HeadHtml;
  std::string BodyHtml;
  static const RecordShape<SiteInjection>& shape();
};

struct SiteMcp {
  bool Enabled = false;
  bool AllowScript = false;
  int64_t CallTimeoutSeconds = 0;
  int64_t TokenDays = 0;
  static const RecordShape<SiteMcp>& shape();
};

struct SiteTickets {
  bool Enabled = false;
  std::string WebhookUrl;
  static const RecordShape<SiteTickets>& shape();
};

struct SiteWidget {
  bool Enabled = false;
  std::string Position;
  bool ShowIdentity = false;
  SiteMcp Mcp;
  SiteTickets Tickets;
  static const RecordShape<SiteWidget>& shape();
};

struct SiteTheme {
  std::string Title;
  std::string Subtitle;
  std::string LogoUrl;
  std::string Accent;
  std::string Locale;
  static const RecordShape<SiteTheme>& shape();
};

/// A site as the admin API returns it; optional texts read as empty when null or absent.
struct Site {
  std::string Slug;
  std::string DisplayName;
  std::vector<std::string> Hosts;
  SiteUpstream Upstream;
  SiteAccess Access;
  SiteSso Sso;
  SiteInjection Injection;
  SiteWidget Widget;
  SiteTheme Theme;
  bool Enabled = false;
  std::optional<Timestamp> ExpiresAt;
  std::optional<Timestamp> CreatedAt;
  std::optional<Timestamp> UpdatedAt;

  static const RecordShape<Site>& shape();

  /// The ways in, in a fixed order: "public" alone, or some of pin, magic-link, customer-sso,
  /// staff-sso, share-links, or "none".
  std::vector<std::string> ways() const;
  /// Customer single sign-on is on and has an issuer and a client id.
  bool ssoConfigured() const;
  /// A one-line summary of customer single sign-on.
  std::string ssoLine() const;
  /// "disabled", "expired" or "live" at `now`.
  std::string state(Timestamp now) const;
  /// The upstream as scheme://host:port.
  std::string upstreamURL() const;
};

/// The members of a site that the site list reads.
const MemberSelection& siteListMembers();

/// "/sites/<slug>" with the slug trimmed and escaped as one path segment. Throws UsageError
/// ("no slug given", "%q is not a slug").
std::string sitePath(std::string_view slug);

}  // namespace quarnel
