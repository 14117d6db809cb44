/*
 * Public methods take the one mutex, find the site by slug and work on the JSON kept in its
 * SiteState, so answers are copies made before the lock is released. The private helpers take no
 * lock and expect the caller to hold it, because std::mutex cannot be locked twice by one thread.
 * Seed sites and sent records pass through the same checks in putSiteLocked, while request bodies
 * go through BodyReader, which gathers the problems and throws them together before anything is
 * changed. The gate methods turn a PIN or a signed link into a session and write an audit entry
 * either way.
 */
#include "store.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "secrets.h"
#include "site_record.h"

namespace quarnel::sandbox {

namespace {

// Applied when the audit log is read, not when it is written.
constexpr long long auditCap = 2000;
// Applied twice: as the ceiling of a read and as the length at which recordRequest starts dropping
// the oldest entry.
constexpr long long requestCap = 5000;
// Leaves out I, O, S, 0, 1 and 5, which are easily misread when a code is copied by hand. Case
// carries no meaning, since codes are compared in lower case.
const char* const codeAlphabet = "ABCDEFGHJKLMNPQRTUVWXYZ2346789";
const char* const idAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
const std::vector<std::string> ticketStatuses = {"open", "in-progress", "done", "wontfix"};

// The shapes below give each stored entry its full set of keys, so later code can read a key such
// as "revoked" without checking for it. Each is parsed once, on first use. Here a null expiresAt
// means no expiry and a null maxUses means no limit.
const json& pinShape() {
  static const json shape = json::parse(
      R"({"code": "", "label": "", "createdAt": null, "expiresAt": null, "maxUses": null, "uses": 0, "revoked": false})");
  return shape;
}

const json& linkShape() {
  static const json shape = json::parse(
      R"({"id": "", "label": "", "createdAt": null, "expiresAt": null, "singleUse": false, "uses": 0, "revoked": false})");
  return shape;
}

// The edits inside a ticket are completed separately with editShape, because this shape only knows
// them as a list.
const json& ticketShape() {
  static const json shape = json::parse(R"({"id": "", "site": "", "title": "", "body": "", "subject": null,
      "method": null, "url": null, "selector": null, "edits": [], "status": "open", "source": "widget",
      "createdAt": null, "updatedAt": null})");
  return shape;
}

const json& editShape() {
  static const json shape =
      json::parse(R"({"selector": "", "kind": "", "name": null, "before": null, "after": null, "ts": null})");
  return shape;
}

const json& auditShape() {
  static const json shape = json::parse(R"({"ts": null, "site": "", "event": "", "method": "", "subject": null,
      "ip": null, "userAgent": null, "detail": null})");
  return shape;
}

const json& requestShape() {
  static const json shape = json::parse(R"({"ts": null, "method": "GET", "host": "", "path": "/", "query": null,
      "status": 200, "ms": 0, "ip": null, "userAgent": null, "referer": null, "access": null, "subject": null,
      "bot": false, "nav": false})");
  return shape;
}

// Laid under the seeded totals so that an answer has the complete set of figures. Totals holding
// only "views": 12 come back with 12 views, zeros elsewhere and a whole consent group.
const json& totalsShape() {
  static const json shape = json::parse(R"({"views": 0, "sessions": 0, "dailyVisitors": 0, "bounces": 0,
      "bounceRate": 0.0, "durationSeconds": 0, "averageSessionSeconds": 0.0, "identified": 0, "returning": 0,
      "bots": 0, "consent": {"granted": 0, "denied": 0, "unknown": 0, "coverage": 0.0}})");
  return shape;
}

// The names stats() answers with. A list seeded under another name is not returned, and one
// missing from the seed is returned empty.
const std::vector<std::string>& topLists() {
  static const std::vector<std::string> names = {"paths", "referrers", "sources", "devices", "statuses"};
  return names;
}

/// Reads the members of a request body, collecting what is wrong with them.
class BodyReader {
 public:
  // Keeps a reference to the body, so the body must outlive the reader. Anything but an object is
  // refused at once, since there are no members to report on.
  explicit BodyReader(const json& sent) : sent_(sent) {
    if (!sent.is_object()) throw badRequest("the body must be a JSON object");
  }

  // Like the other readers, gives nothing both for an absent or null member and for one of the
  // wrong type; only the recorded problem tells them apart. Callers must therefore run finish()
  // before they treat nothing as "not sent".
  std::optional<std::string> text(const std::string& key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    refuse(key, "must be a text");
    return std::nullopt;
  }

  std::optional<Time> futureMoment(const std::string& key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    // A value that is not a text and a text that cannot be read both end up without a moment and
    // get the same message.
    const auto moment = value->is_string() ? parseTime(value->get<std::string>()) : std::nullopt;
    if (!moment) {
      refuse(key, "must be an RFC 3339 timestamp");
    } else if (*moment <= now()) {
      // A moment equal to now is refused too, since it would leave no time for use.
      refuse(key, "lies in the past");
    } else {
      return moment;
    }
    return std::nullopt;
  }

  std::optional<long long> whole(const std::string& key, long long minimum) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    // The type is tested first, so 2.5 and "3" are refused without being converted. With a minimum
    // of 1, 0 is refused and 1 accepted.
    if (value->is_number_integer() && value->get<long long>() >= minimum) return value->get<long long>();
    refuse(key, "must be a whole number of at least " + std::to_string(minimum));
    return std::nullopt;
  }

  std::optional<bool> flag(const std::string& key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    refuse(key, "must be true or false");
    return std::nullopt;
  }

  // Goes through the raw keys and not through member(), so an unknown key is refused even when its
  // value is null.
  void allowOnly(const std::vector<std::string>& keys) {
    for (const auto& [key, value] : sent_.items()) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) refuse(key, "is not a field that can be changed");
    }
  }

  void refuse(const std::string& key, const std::string& problem) { problems_[key].push_back(problem); }

  // Throws one 400 carrying every problem gathered so far, so a sender sees them all at once. It
  // must come after the last read or refuse() and before the first change to the store.
  void finish(const std::string& explanation) const {
    if (!problems_.empty()) throw badRequest(explanation, problems_);
  }

 private:
  const json* member(const std::string& key) const {
    // The contains() test has to come first: reading a missing key through operator[] on a const
    // JSON object is undefined behaviour.
    if (!sent_.contains(key) || sent_[key].is_null()) return nullptr;
    return &sent_[key];
  }

  const json& sent_;
  FieldProblems problems_;
};

json nullableText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json nullableMoment(const std::optional<Time>& moment) { return moment ? json(formatTime(*moment)) : json(nullptr); }

// Null, the stored form of "no expiry", is never past. A moment equal to the reference is not past
// either.
bool pastMoment(const json& value, Time reference) {
  if (!value.is_string()) return false;
  const auto moment = parseTime(value.get<std::string>());
  return moment && *moment < reference;
}

bool pinUsable(const json& pin, Time reference) {
  if (pin["revoked"].get<bool>() || pastMoment(pin["expiresAt"], reference)) return false;
  // uses counts the entries already made, so with maxUses 2 a PIN opens at 0 and 1 and is spent at
  // 2.
  return pin["maxUses"].is_null() || pin["uses"].get<long long>() < pin["maxUses"].get<long long>();
}

bool linkUsable(const json& link, Time reference) {
  if (link["revoked"].get<bool>() || pastMoment(link["expiresAt"], reference)) return false;
  // A single-use link is spent as soon as uses leaves 0; other links have no limit on their number
  // of uses.
  return !link["singleUse"].get<bool>() || link["uses"].get<long long>() == 0;
}

// Walks the whole value in place and replaces every text that parseRelative accepts, whatever
// field holds it. Object keys, numbers and flags stay as they are. All moments are counted from
// the one reference, so "now-3d" and "now-2d" come out exactly one day apart.
void resolveMoments(json& value, Time reference) {
  if (value.is_string()) {
    if (const auto moment = parseRelative(value.get<std::string>(), reference)) value = formatTime(*moment);
  } else if (value.is_structured()) {
    for (auto& member : value) resolveMoments(member, reference);
  }
}

// Anything that is not a list becomes an empty list, so the site's logs and lists can be iterated
// without a check.
json shaped(const json& entries, const json& shape) {
  json out = json::array();
  if (!entries.is_array()) return out;
  for (const auto& entry : entries) out.push_back(laidOver(entry, shape));
  return out;
}

bool containsFolded(const std::string& haystack, const std::string& needle) {
  return lowerCase(haystack).find(lowerCase(needle)) != std::string::npos;
}

bool requestMatches(const json& entry, const RequestFilter& filter) {
  const auto moment = entry["ts"].is_string() ? parseTime(entry["ts"].get<std::string>()) : std::nullopt;
  // An entry without a readable moment cannot be placed in a range, so it fails once either bound
  // is set. This test also guards the two dereferences of moment that follow.
  if ((filter.from || filter.to) && !moment) return false;
  if (filter.from && dayOf(*moment) < *filter.from) return false;
  // Both bounds are whole days and inclusive: with from and to on the same day, that day's entries
  // pass.
  if (filter.to && dayOf(*moment) > *filter.to) return false;
  if (filter.find.empty()) return true;
  for (const auto& [key, value] : entry.items()) {
    // Values that are not texts are searched in their JSON form, so looking for "404" finds an
    // entry whose status is the number 404.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // The timestamp is left out, or a search for a year would match entries through their date.
    if (key != "ts" && containsFolded(text, filter.find)) return true;
  }
  return false;
}

// Keeps the order of the entries. A limit of zero or less gives an empty list, and one beyond the
// end gives them all.
json firstEntries(const json& entries, long long limit) {
  json out = json::array();
  for (const auto& entry : entries) {
    if (static_cast<long long>(out.size()) >= limit) break;
    out.push_back(entry);
  }
  return out;
}

/// The form under which a hostname is indexed and compared: hostnames are the same in any case.
std::string hostKey(const std::string& host) { return lowerCase(host); }

// Leaves the port out only where it is the scheme's default: http with 80 gives nothing, http with
// 8080 gives ":8080", and https with 80 gives ":80".
std::string portSuffix(const std::string& scheme, int port) {
  const bool usual = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  return usual ? "" : ":" + std::to_string(port);
}

}  // namespace

// The signing key is drawn anew for each store, so share links signed by an earlier process are
// not accepted by this one.
Store::Store(std::string prefix) : prefix_(std::move(prefix)), signingKey_(randomText(idAlphabet, 32)) {}

// Affects only URLs built afterwards. Links already handed out still verify, because the signature
// covers neither scheme nor port.
void Store::setListener(const std::string& scheme, int port) {
  std::lock_guard lock(mutex_);
  scheme_ = scheme;
  port_ = port;
}

void Store::load(json seed) {
  std::lock_guard lock(mutex_);
  // Done on the whole document before any site is read, so that the checks and the stored entries
  // see absolute timestamps.
  resolveMoments(seed, now());
  if (!seed.is_object() || !seed.contains("sites") || !seed["sites"].is_array()) {
    throw std::runtime_error("the seed must be a JSON object with a \"sites\" list");
  }
  // Sites are added one after another, so when one is refused those before it stay in the store.
  for (const auto& entry : seed["sites"]) loadSite(entry);
}

// Stores the record first, then hangs the seeded lists and figures on the state this created. When
// a slug appears twice in the seed, the later entry replaces the record and the lists of the
// earlier one.
void Store::loadSite(const json& entry) {
  const json record = entry.is_object() ? entry.value("record", json::object()) : json::object();
  const std::string slug = record.value("slug", "");
  if (slug.empty()) throw std::runtime_error("a seed site has no record with a slug");
  try {
    putSiteLocked(slug, record);
  } catch (const Problem& problem) {
    // Turns the HTTP-style Problem into a start-up error that names the site and keeps the details
    // from the body.
    throw std::runtime_error("seed site " + inQuotes(slug) + " refused: " + problem.body().dump());
  }
  // Cannot be null here, as putSiteLocked has just stored this slug.
  SiteState& site = *findState(slug);
  // putSiteLocked stamps both with the current time; the seed's own moments are put back so that a
  // site can look older than the process.
  for (const char* key : {"createdAt", "updatedAt"}) {
    if (record.contains(key) && record[key].is_string()) site.record[key] = record[key];
  }
  site.pins = shaped(entry.value("pins", json::array()), pinShape());
  site.links = shaped(entry.value("links", json::array()), linkShape());
  site.tickets = shaped(entry.value("tickets", json::array()), ticketShape());
  for (auto& ticket : site.tickets) {
    // Overwrites whatever site the seed named, so a ticket always belongs to the site that holds
    // it.
    ticket["site"] = slug;
    ticket["edits"] = shaped(ticket["edits"], editShape());
  }
  site.audit = shaped(entry.value("audit", json::array()), auditShape());
  for (auto& line : site.audit) line["site"] = slug;
  site.requests = shaped(entry.value("requests", json::array()), requestShape());
  // Null when the seed has none, which stats() and cohorts() read as no figures.
  site.stats = entry.value("stats", json());
  site.cohorts = entry.value("cohorts", json());
}

std::vector<std::string> Store::hostnames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& site : sites_) {
    for (const auto& host : site.record["hosts"]) names.push_back(lowerCase(host.get<std::string>()));
  }
  return names;
}

// The pointer stays valid until the site is deleted, since list elements do not move when others
// are added or removed. Use it only while the mutex is held.
Store::SiteState* Store::findState(const std::string& slug) {
  const auto it = bySlug_.find(slug);
  return it == bySlug_.end() ? nullptr : &*it->second;
}

Store::SiteState& Store::state(const std::string& slug) {
  if (SiteState* site = findState(slug)) return *site;
  throw notFound("no site " + inQuotes(slug) + " on this instance");
}

// Borrows the non-const lookup, which changes nothing, and hands the result back as const.
const Store::SiteState& Store::state(const std::string& slug) const { return const_cast<Store*>(this)->state(slug); }

json Store::sites() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& site : sites_) out.push_back(site.record);
  return out;
}

json Store::site(const std::string& slug) const {
  std::lock_guard lock(mutex_);
  return state(slug).record;
}

// Only adds the lock. load() already holds it while it stores its sites, so it calls putSiteLocked
// directly.
std::pair<json, bool> Store::putSite(const std::string& slug, json sent) {
  std::lock_guard lock(mutex_);
  return putSiteLocked(slug, std::move(sent));
}

// Runs every check before the first change, so a refused record leaves the store as it was. The
// slug argument wins over any slug in the record.
std::pair<json, bool> Store::putSiteLocked(const std::string& slug, json sent) {
  if (!sent.is_object()) throw badRequest("the site record must be a JSON object");
  if (const FieldProblems problems = typeProblems(sent); !problems.empty()) {
    throw badRequest("the site record has values of the wrong type", problems);
  }
  std::optional<std::string> secret;
  // The secret is taken out before the record is built, so it is kept beside the record and not
  // returned with it. A missing key leaves the stored secret alone, while an empty text clears it.
  if (sent.contains("sso") && sent["sso"].is_object() && sent["sso"].contains("clientSecret")) {
    const json given = sent["sso"]["clientSecret"];
    secret = given.is_string() ? given.get<std::string>() : "";
    sent["sso"].erase("clientSecret");
  }
  json record = withDefaults(sent);
  record["slug"] = slug;
  if (const FieldProblems problems = ruleProblems(record); !problems.empty()) {
    throw badRequest("the site record is incomplete or invalid", problems);
  }
  // Comes after the rule check, which has settled that the hostnames are usable, and is the last
  // step that can refuse the record.
  checkHostsFree(slug, record["hosts"]);
  SiteState* existing = findState(slug);
  const bool created = existing == nullptr;
  if (created) {
    // Built in place at the end of the list, which gives sites() its order and the state an
    // address that both indexes can hold on to.
    existing = &sites_.emplace_back();
    bySlug_.emplace(slug, std::prev(sites_.end()));
  } else {
    // Must happen while the old record is still in place, because its hosts tell which entries to
    // remove. Otherwise a hostname dropped by the new record would go on leading here.
    unindexHosts(*existing);
  }
  const std::string moment = formatTime(now());
  // A replaced site keeps its creation time; a createdAt or updatedAt in the sent record is
  // overwritten.
  record["createdAt"] = created ? json(moment) : existing->record["createdAt"];
  record["updatedAt"] = moment;
  if (secret) existing->clientSecret = *secret;
  // Worked out from the stored secret, whatever the sender claimed, so callers learn that one is
  // set without seeing it.
  record["sso"]["hasClientSecret"] = !existing->clientSecret.empty();
  existing->record = record;
  // Reads the hosts from the state, so it has to follow the assignment of the new record.
  indexHosts(*existing);
  return {record, created};
}

// Throws at the first hostname another site serves. Hosts the site already has do not count as
// taken, so a record can be sent again unchanged. The comparison ignores case: "Shop" clashes with
// "shop".
void Store::checkHostsFree(const std::string& slug, const json& hosts) const {
  for (const auto& wanted : hosts) {
    const std::string host = wanted.get<std::string>();
    const auto served = byHost_.find(hostKey(host));
    if (served == byHost_.end() || served->second->record["slug"] == slug) continue;
    const std::string owner = served->second->record["slug"].get<std::string>();
    throw Problem(409, {{"error", "host " + inQuotes(host) + " is already served by site " + inQuotes(owner)},
                        {"host", host},
                        {"slug", owner}});
  }
}

void Store::indexHosts(SiteState& site) {
  for (const auto& host : site.record["hosts"]) byHost_[hostKey(host.get<std::string>())] = &site;
}

void Store::unindexHosts(const SiteState& site) {
  for (const auto& host : site.record["hosts"]) {
    const auto entry = byHost_.find(hostKey(host.get<std::string>()));
    // Removes an entry only if it points at this site, and copes with a host that is listed twice
    // and already gone.
    if (entry != byHost_.end() && entry->second == &site) byHost_.erase(entry);
  }
}

void Store::deleteSite(const std::string& slug) {
  std::lock_guard lock(mutex_);
  // Throws the 404 before anything is changed. The index entries must go while the state exists,
  // as they hold raw pointers to it and are found through its record.
  unindexHosts(state(slug));
  const auto entry = bySlug_.find(slug);
  sites_.erase(entry->second);
  bySlug_.erase(entry);
  // Sessions are kept by slug, so without this a new site under the same slug would admit visitors
  // of the deleted one.
  std::erase_if(sessions_, [&](const auto& session) { return session.second.slug == slug; });
}

// Inserts at the front, which keeps the log newest first; audit() relies on that order when it
// cuts. The subject and the detail may be null.
void Store::addAudit(SiteState& site, const std::string& event, const std::string& method, const json& subject,
                     const Visitor& visitor, const json& detail) {
  json entry = {{"ts", formatTime(now())},
                {"site", site.record["slug"]},
                {"event", event},
                {"method", method},
                {"subject", subject},
                {"ip", visitor.ip},
                {"userAgent", visitor.userAgent},
                {"detail", detail}};
  site.audit.insert(site.audit.begin(), std::move(entry));
}

json Store::pins(const std::string& slug) const {
  std::lock_guard lock(mutex_);
  return state(slug).pins;
}

// Looks up the site first, so an unknown slug is a 404 even when the body is wrong as well. A
// clash of codes is looked for only once the body has passed.
json Store::createPin(const std::string& slug, const json& sent, const Visitor& visitor) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  BodyReader body(sent);
  const auto label = body.text("label");
  const auto expires = body.futureMoment("expiresAt");
  const auto maxUses = body.whole("maxUses", 1);
  const auto chosen = body.text("code");
  static const std::regex codeShape("[A-Za-z0-9_-]{4,32}");
  if (chosen && !std::regex_match(*chosen, codeShape)) body.refuse("code", "must be 4 to 32 letters, digits, - or _");
  body.finish("the PIN cannot be made");
  // Ignores case because admitWithPin does: beside "Summer", a PIN "SUMMER" could not be told
  // apart. Revoked and expired PINs still hold their code.
  const auto taken = [&](const std::string& code) {
    return std::any_of(site.pins.begin(), site.pins.end(),
                       [&](const json& pin) { return lowerCase(pin["code"]) == lowerCase(code); });
  };
  // An empty code means one has to be drawn, and the loop draws until it finds a free one. A
  // chosen code is never empty here, since the pattern asks for at least four characters.
  std::string code = chosen.value_or("");
  if (chosen && taken(code)) throw conflict("PIN " + inQuotes(code) + " already exists on site " + inQuotes(slug));
  while (code.empty() || taken(code)) code = randomText(codeAlphabet, 6);
  json pin = {{"code", code},
              {"label", label.value_or("")},
              {"createdAt", formatTime(now())},
              {"expiresAt", nullableMoment(expires)},
              {"maxUses", maxUses ? json(*maxUses) : json(nullptr)},
              {"uses", 0},
              {"revoked", false}};
  site.pins.push_back(pin);
  // Without a label the audit subject is null, although the PIN itself stores an empty text.
  addAudit(site, "pin.created", "admin", nullableText(label), visitor,
           maxUses ? json("max " + std::to_string(*maxUses) + " uses") : json(nullptr));
  return pin;
}

void Store::revokePin(const std::string& slug, const std::string& code, const Visitor& visitor) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  // The code has to match as stored, case included.
  const auto pin = std::find_if(site.pins.begin(), site.pins.end(), [&](const json& p) { return p["code"] == code; });
  if (pin == site.pins.end()) throw notFound("no PIN " + inQuotes(code) + " on site " + inQuotes(slug));
  // A second revocation ends here and so adds no audit entry. The PIN stays in the list, marked as
  // revoked.
  if ((*pin)["revoked"].get<bool>()) return;
  (*pin)["revoked"] = true;
  addAudit(site, "pin.revoked", "admin", (*pin)["label"], visitor, nullptr);
}

json Store::links(const std::string& slug) const {
  std::lock_guard lock(mutex_);
  return state(slug).links;
}

// Uses the site's first hostname, which the rules on a record make sure exists. The signature
// covers slug, id and expiry joined by line breaks, and admitWithLink rebuilds the same text, so
// both must change together. As the slug is signed, a link made for one site does not verify on
// another.
std::string Store::linkURL(const SiteState& site, const std::string& id, const std::string& expiry) const {
  const std::string slug = site.record["slug"];
  const std::string host = site.record["hosts"][0];
  return scheme_ + "://" + host + portSuffix(scheme_, port_) + prefix_ + "/share/" + id + "?exp=" + expiry +
         "&sig=" + signature(signingKey_, slug + "\n" + id + "\n" + expiry);
}

json Store::createLink(const std::string& slug, const json& sent, const Visitor& visitor) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  BodyReader body(sent);
  const bool singleUse = body.flag("singleUse").value_or(false);
  const auto label = body.text("label");
  const auto expires = body.futureMoment("expiresAt");
  body.finish("the share link cannot be made");
  // Checked after the body, so a malformed request is reported as such even while share links are
  // off.
  if (!site.record["access"]["shareLinksEnabled"].get<bool>()) {
    throw conflict("share links are switched off for this site — set access.shareLinksEnabled=true first");
  }
  // A link without an expiry still gets a signed limit of 90 days, while its record keeps a null
  // expiresAt. The URL then stops working after 90 days although the record shows no end.
  const Time signedUntil = expires.value_or(now() + std::chrono::days{90});
  json link = {{"id", "lnk_" + randomText(idAlphabet, 10)},
               {"label", label.value_or("")},
               {"createdAt", formatTime(now())},
               {"expiresAt", nullableMoment(expires)},
               {"singleUse", singleUse},
               {"uses", 0},
               {"revoked", false}};
  site.links.push_back(link);
  addAudit(site, "link.created", "admin", nullableText(label), visitor, singleUse ? json("single use") : json(nullptr));
  // The URL is handed out only in this answer; the stored link does not contain it. The expiry is
  // written as the bare tick count of Time, the same unit admitWithLink compares with.
  const std::string url = linkURL(site, link["id"], std::to_string(signedUntil.time_since_epoch().count()));
  return {{"link", link}, {"url", url}};
}

// The signature of a handed-out URL still matches afterwards; it is the revoked flag, read by
// linkUsable, that turns the visitor away.
void Store::revokeLink(const std::string& slug, const std::string& id, const Visitor& visitor) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  const auto link = std::find_if(site.links.begin(), site.links.end(), [&](const json& l) { return l["id"] == id; });
  if (link == site.links.end()) throw notFound("no share link " + inQuotes(id) + " on site " + inQuotes(slug));
  if ((*link)["revoked"].get<bool>()) return;
  (*link)["revoked"] = true;
  addAudit(site, "link.revoked", "admin", (*link)["label"], visitor, nullptr);
}

json Store::tickets(const std::string& slug, const std::string& status) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& ticket : state(slug).tickets) {
    // A status no ticket has gives an empty list, not an error.
    if (status.empty() || ticket["status"] == status) out.push_back(ticket);
  }
  return out;
}

json Store::ticket(const std::string& slug, const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& ticket : state(slug).tickets) {
    if (ticket["id"] == id) return ticket;
  }
  throw notFound("no ticket " + inQuotes(id) + " on site " + inQuotes(slug));
}

// Validates the whole body before it writes any field, so a refused change leaves the ticket and
// its updatedAt untouched.
json Store::patchTicket(const std::string& slug, const std::string& id, const json& sent) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  const auto ticket =
      std::find_if(site.tickets.begin(), site.tickets.end(), [&](const json& t) { return t["id"] == id; });
  if (ticket == site.tickets.end()) throw notFound("no ticket " + inQuotes(id) + " on site " + inQuotes(slug));
  BodyReader body(sent);
  body.allowOnly({"status", "title", "body"});
  const auto status = body.text("status");
  const auto title = body.text("title");
  const auto text = body.text("body");
  if (status && std::find(ticketStatuses.begin(), ticketStatuses.end(), *status) == ticketStatuses.end()) {
    body.refuse("status", "must be one of open, in-progress, done, wontfix");
  }
  // Catches the empty title as well as one made of blanks, tabs and line breaks. The body, by
  // contrast, may be emptied.
  if (title && title->find_first_not_of(" \t\r\n") == std::string::npos) body.refuse("title", "may not be empty");
  body.finish("the ticket change was refused");
  // Reached by {} and also by {"title": null}, since null counts as not sent.
  if (!status && !title && !text) throw badRequest("nothing to change — send status, title or body");
  if (status) (*ticket)["status"] = *status;
  if (title) (*ticket)["title"] = *title;
  if (text) (*ticket)["body"] = *text;
  (*ticket)["updatedAt"] = formatTime(now());
  return *ticket;
}

json Store::audit(const std::string& slug, long long limit) const {
  std::lock_guard lock(mutex_);
  return firstEntries(state(slug).audit, std::min(limit, auditCap));
}

json Store::requests(const std::string& slug, const RequestFilter& filter) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  const long long limit = std::min(filter.limit, requestCap);
  for (const auto& entry : state(slug).requests) {
    // The limit counts matching entries, not entries looked at. As the log is newest first,
    // stopping here keeps the newest matches.
    if (static_cast<long long>(out.size()) >= limit) break;
    if (requestMatches(entry, filter)) out.push_back(entry);
  }
  return out;
}

// The figures come from the seed and are not computed from the request log; the range's days are
// echoed in the answer, and its top cuts each list.
json Store::stats(const std::string& slug, const StatsRange& range) const {
  std::lock_guard lock(mutex_);
  const SiteState& site = state(slug);
  const bool counting = site.record["analytics"]["enabled"].get<bool>();
  // Empty when analytics is off or the site has no seeded figures. Everything below then falls
  // back to zeros and empty lists, and the answer keeps its form.
  const json seeded = counting && site.stats.is_object() ? site.stats : json::object();
  json top = json::object();
  for (const auto& name : topLists()) {
    const json list =
        seeded.contains("top") && seeded["top"].is_object() ? seeded["top"].value(name, json::array()) : json::array();
    top[name] = firstEntries(list, range.top);
  }
  json caveats = seeded.value("caveats", json::array());
  if (!counting) caveats.push_back("analytics is off for this site (analytics.enabled=false): nothing was counted");
  return {{"slug", slug},
          {"identity", site.record["analytics"]["identity"]},
          {"from", formatDay(range.from)},
          {"to", formatDay(range.to)},
          {"totals", laidOver(seeded.value("totals", json::object()), totalsShape())},
          {"top", top},
          {"caveats", caveats}};
}

// Seeded rows say how many weeks ago they began, and the dates are worked out from the current
// week, so the matrix moves along with the calendar.
json Store::cohorts(const std::string& slug, int weeks) const {
  std::lock_guard lock(mutex_);
  const SiteState& site = state(slug);
  const json seeded = site.cohorts.is_object() ? site.cohorts : json::object();
  json rows = json::array();
  const Day thisWeek = weekStart(dayOf(now()));
  // Counts down so that the oldest cohort comes first: weeks 4 visits 3, 2, 1 and 0. Rows that
  // began earlier are left out.
  for (int ago = weeks - 1; ago >= 0; --ago) {
    for (const auto& row : seeded.value("rows", json::array())) {
      // The default of -1 never equals ago, so a row without weeksAgo is skipped.
      if (row.value("weeksAgo", -1) != ago) continue;
      const Day starting = thisWeek - std::chrono::weeks{ago};
      rows.push_back({{"cohort", isoWeekLabel(starting)},
                      {"starting", formatDay(starting)},
                      {"size", row.value("size", 0)},
                      {"retained", firstEntries(row.value("retained", json::array()), std::min(weeks, ago + 1))}});
    }
  }
  return {{"slug", slug},
          {"identity", site.record["analytics"]["identity"]},
          {"weeks", weeks},
          {"devices", seeded.value("devices", 0)},
          {"coverage", seeded.value("coverage", 0.0)},
          {"cohorts", rows},
          {"caveats", seeded.value("caveats", json::array())}};
}

std::optional<std::pair<std::string, json>> Store::siteForHost(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto served = byHost_.find(hostKey(host));
  // An unknown host is an ordinary outcome here, so it gives an empty answer where the lookups by
  // slug throw a 404.
  if (served == byHost_.end()) return std::nullopt;
  const SiteState& site = *served->second;
  return std::pair{site.record["slug"].get<std::string>(), site.record};
}

// The end is fixed when the session opens, so a later change of sessionHours affects only new
// sessions.
std::string Store::openSession(const SiteState& site, const std::string& method, const std::string& subject) {
  std::string id = randomText(idAlphabet, 32);
  const auto hours = std::chrono::hours{site.record["access"]["sessionHours"].get<long long>()};
  sessions_[id] = Session{site.record["slug"], method, subject, now() + hours};
  return id;
}

std::optional<std::string> Store::admitWithPin(const std::string& slug, const std::string& typed,
                                               const Visitor& visitor) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  const Time moment = now();
  for (auto& pin : site.pins) {
    // An unusable PIN is passed over and the search goes on, so another entry with the same code
    // can still let the visitor in.
    if (lowerCase(pin["code"]) != lowerCase(typed) || !pinUsable(pin, moment)) continue;
    // Counted only on admission, so failed attempts do not use up a PIN.
    pin["uses"] = pin["uses"].get<long long>() + 1;
    addAudit(site, "access.granted", "pin", pin["label"], visitor, nullptr);
    return openSession(site, "pin", pin["label"]);
  }
  // The audit gives one reason for unknown, revoked, expired and spent PINs alike.
  addAudit(site, "access.denied", "pin", nullptr, visitor, "unknown or unusable PIN");
  return std::nullopt;
}

std::optional<std::string> Store::admitWithLink(const std::string& slug, const std::string& id,
                                                const std::string& expiry, const std::string& signed_,
                                                const Visitor& visitor) {
  std::lock_guard lock(mutex_);
  SiteState& site = state(slug);
  const Time moment = now();
  // The order matters: the pattern limits the expiry to 1 to 12 digits before std::stoll reads it,
  // so the conversion can neither fail nor overflow.
  const bool genuine = signed_ == signature(signingKey_, slug + "\n" + id + "\n" + expiry) &&
                       std::regex_match(expiry, std::regex("[0-9]{1,12}")) &&
                       std::stoll(expiry) >= moment.time_since_epoch().count();
  for (auto& link : site.links) {
    if (link["id"] != id || !genuine || !linkUsable(link, moment)) continue;
    // Switching share links off also stops links made earlier. Leaving the loop leads to the same
    // denial as a bad link, and no use is counted.
    if (!site.record["access"]["shareLinksEnabled"].get<bool>()) break;
    link["uses"] = link["uses"].get<long long>() + 1;
    addAudit(site, "access.granted", "share-link", link["label"], visitor, nullptr);
    return openSession(site, "share-link", link["label"]);
  }
  addAudit(site, "access.denied", "share-link", nullptr, visitor, "invalid, expired or used share link");
  return std::nullopt;
}

std::optional<Session> Store::session(const std::string& slug, const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  // The slug must match as well, so a session id from one site does not open another. Expired
  // sessions are only turned away here, not removed.
  if (it == sessions_.end() || it->second.slug != slug || it->second.expires < now()) return std::nullopt;
  return it->second;
}

void Store::recordRequest(const std::string& slug, const json& entry) {
  std::lock_guard lock(mutex_);
  SiteState* site = findState(slug);
  // An unknown slug is ignored without an error, unlike in the other methods that take one.
  if (site == nullptr || !site->record["requestLog"]["enabled"].get<bool>()) return;
  site->requests.insert(site->requests.begin(), laidOver(entry, requestShape()));
  // One entry comes in and at most one goes out: at 5000 the insertion makes 5001, and the last,
  // which is the oldest, is dropped.
  if (static_cast<long long>(site->requests.size()) > requestCap) site->requests.erase(site->requests.end() - 1);
}

}  // namespace quarnel::sandbox
