// The instance's state, held in memory for the life of the process: sites with their PINs, share
// links, tickets, audit and request logs, audience figures and cohorts, and the visitor sessions
// of the public side. Every operation locks the whole store, so the server's threads may share it.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "problem.h"
#include "times.h"

namespace quarnel::sandbox {

/// Who sent a request, as the logs record it.
struct Visitor {
  std::string ip;
  std::string userAgent;
};

/// The filter of a request log read.
struct RequestFilter {
  std::optional<Day> from;
  std::optional<Day> to;
  long long limit = 200;
  std::string find;
};

/// The range and cut of an audience figures read.
struct StatsRange {
  Day from;
  Day to;
  long long top = 20;
};

/// A visitor let through a site's gate.
struct Session {
  std::string slug;
  std::string method;
  std::string subject;
  Time expires;
};

class Store {
 public:
  /// An empty store for an instance whose reserved paths start with `prefix`.
  explicit Store(std::string prefix);

  /// Where the public side listens, for the URLs of share links.
  void setListener(const std::string& scheme, int port);

  /// Adds the sites of a seed document; relative moments ("now-3d") are read against now. Throws
  /// std::runtime_error naming the site when one is refused.
  void load(json seed);

  /// Every hostname of every site, lower-cased.
  std::vector<std::string> hostnames() const;

  /// All site records, in the order they were added.
  json sites() const;
  /// One site record; 404 when there is none.
  json site(const std::string& slug) const;
  /// Creates or replaces a site from a whole record; the answer is the record stored and whether
  /// it is new. 400 for a malformed or incomplete record, 409 for a hostname another site serves.
  std::pair<json, bool> putSite(const std::string& slug, json sent);
  /// Deletes a site and everything kept for it.
  void deleteSite(const std::string& slug);

  /// The site's PINs.
  json pins(const std::string& slug) const;
  /// Makes a PIN from `label`, `expiresAt`, `maxUses` and `code`, each optional.
  json createPin(const std::string& slug, const json& sent, const Visitor& visitor);
  /// Marks a PIN revoked; revoking it again changes nothing.
  void revokePin(const std::string& slug, const std::string& code, const Visitor& visitor);

  /// The site's share links, without URLs.
  json links(const std::string& slug) const;
  /// Makes and signs a share link from `singleUse`, `label` and `expiresAt`; the answer holds the
  /// record under "link" and the signed URL under "url".
  json createLink(const std::string& slug, const json& sent, const Visitor& visitor);
  /// Marks a share link revoked.
  void revokeLink(const std::string& slug, const std::string& id, const Visitor& visitor);

  /// The site's tickets, only those of `status` when it is not empty.
  json tickets(const std::string& slug, const std::string& status) const;
  /// One ticket.
  json ticket(const std::string& slug, const std::string& id) const;
  /// Changes a ticket's `status`, `title` or `body`.
  json patchTicket(const std::string& slug, const std::string& id, const json& sent);

  /// The newest `limit` audit entries, newest first.
  json audit(const std::string& slug, long long limit) const;
  /// The newest request log entries that pass `filter`, newest first.
  json requests(const std::string& slug, const RequestFilter& filter) const;
  /// The audience figures of `range`.
  json stats(const std::string& slug, const StatsRange& range) const;
  /// The weekly retention matrix, `weeks` wide.
  json cohorts(const std::string& slug, int weeks) const;

  /// The slug and record of the site that serves `host`, if any.
  std::optional<std::pair<std::string, json>> siteForHost(const std::string& host) const;
  /// Lets a visitor in with a PIN typed at the gate; the session id, or nothing when the PIN
  /// does not open the site. Both outcomes are audited.
  std::optional<std::string> admitWithPin(const std::string& slug, const std::string& pin, const Visitor& visitor);
  /// Lets a visitor in with a share link's id, expiry and signature; the session id, or nothing.
  std::optional<std::string> admitWithLink(const std::string& slug, const std::string& id, const std::string& expiry,
                                           const std::string& signature, const Visitor& visitor);
  /// The live session `id` for the site, if any.
  std::optional<Session> session(const std::string& slug, const std::string& id) const;
  /// Appends a request log entry when the site keeps a request log.
  void recordRequest(const std::string& slug, const json& entry);

 private:
  struct SiteState {
    json record;
    std::string clientSecret;
    json pins = json::array();
    json links = json::array();
    json tickets = json::array();
    json audit = json::array();
    json requests = json::array();
    json stats;
    json cohorts;
  };

  SiteState& state(const std::string& slug);
  const SiteState& state(const std::string& slug) const;
  SiteState* findState(const std::string& slug);
  std::pair<json, bool> putSiteLocked(const std::string& slug, json sent);
  void checkHostsFree(const std::string& slug, const json& hosts) const;
  void indexHosts(SiteState& site);
  void unindexHosts(const SiteState& site);
  void loadSite(const json& entry);
  void addAudit(SiteState& site, const std::string& event, const std::string& method, const json& subject,
                const Visitor& visitor, const json& detail);
  std::string openSession(const SiteState& site, const std::string& method, const std::string& subject);
  std::string linkURL(const SiteState& site, const std::string& id, const std::string& expiry) const;

  mutable std::mutex mutex_;
  std::string prefix_;
  std::string scheme_ = "http";
  int port_ = 80;
  std::string signingKey_;
  // The sites in the order they were added, found by slug and by hostname (lower-cased) through the
  // two indexes, so that loading a large seed and every request cost the same at any number of sites.
  std::list<SiteState> sites_;
  std::unordered_map<std::string, std::list<SiteState>::iterator> bySlug_;
  std::unordered_map<std::string, const SiteState*> byHost_;
  std::map<std::string, Session> sessions_;
};

}  // namespace quarnel::sandbox
