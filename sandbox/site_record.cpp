/*
 * Checks and completes the JSON record of a site. typeProblems() compares what was sent with a
 * table of dotted paths and kinds, withDefaults() fills the gaps from a built-in record, and
 * ruleProblems() tests values in the completed result. They must run in that order, since the rule
 * checks read fields without testing that they exist or have the right type. Problems are
 * collected under the path of their field, so several can be reported at once, and an empty result
 * means none were found.
 */
#include "site_record.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include "hostnames.h"
#include "times.h"

namespace quarnel::sandbox {

namespace {

// The kind decides which test kindProblem() applies. typeProblems() skips null before that, so
// text and nullableText accept the same values and differ only in the message.
enum class Kind { group, text, nullableText, flag, whole, textList, moment };

// Groups are listed beside their fields so that a group sent as, say, a number is reported itself;
// lookUp() then finds none of its fields, which gives one problem instead of many. A path that is
// not listed is not type-checked.
const std::vector<std::pair<std::string, Kind>>& schema() {
  static const std::vector<std::pair<std::string, Kind>> table = {
      {"displayName", Kind::text},
      {"hosts", Kind::textList},
      {"upstream", Kind::group},
      {"upstream.scheme", Kind::text},
      {"upstream.host", Kind::text},
      {"upstream.port", Kind::whole},
      {"upstream.preserveHost", Kind::flag},
      {"access", Kind::group},
      {"access.public", Kind::flag},
      {"access.pinEnabled", Kind::flag},
      {"access.magicLinkEnabled", Kind::flag},
      {"access.emailAllowlist", Kind::textList},
      {"access.staffSsoEnabled", Kind::flag},
      {"access.shareLinksEnabled", Kind::flag},
      {"access.sessionHours", Kind::whole},
      {"sso", Kind::group},
      {"sso.enabled", Kind::flag},
      {"sso.label", Kind::nullableText},
      {"sso.issuer", Kind::nullableText},
      {"sso.clientId", Kind::nullableText},
      {"sso.clientSecret", Kind::nullableText},
      {"sso.requiredRole", Kind::nullableText},
      {"sso.allowedDomains", Kind::textList},
      {"sso.extraScopes", Kind::textList},
      {"injection", Kind::group},
      {"injection.noIndex", Kind::flag},
      {"injection.blockCrawlerUserAgents", Kind::flag},
      {"injection.banner", Kind::flag},
      {"injection.bannerText", Kind::nullableText},
      {"injection.bannerHref", Kind::nullableText},
      {"injection.headHtml", Kind::nullableText},
      {"injection.bodyHtml", Kind::nullableText},
      {"widget", Kind::group},
      {"widget.enabled", Kind::flag},
      {"widget.position", Kind::text},
      {"widget.showIdentity", Kind::flag},
      {"widget.mcp", Kind::group},
      {"widget.mcp.enabled", Kind::flag},
      {"widget.mcp.allowScript", Kind::flag},
      {"widget.mcp.callTimeoutSeconds", Kind::whole},
      {"widget.mcp.tokenDays", Kind::whole},
      {"widget.tickets", Kind::group},
      {"widget.tickets.enabled", Kind::flag},
      {"widget.tickets.webhookUrl", Kind::nullableText},
      {"theme", Kind::group},
      {"theme.title", Kind::nullableText},
      {"theme.subtitle", Kind::nullableText},
      {"theme.logoUrl", Kind::nullableText},
      {"theme.accent", Kind::text},
      {"theme.locale", Kind::text},
      {"requestLog", Kind::group},
      {"requestLog.enabled", Kind::flag},
      {"requestLog.retentionDays", Kind::whole},
      {"requestLog.assets", Kind::flag},
      {"requestLog.queryString", Kind::flag},
      {"analytics", Kind::group},
      {"analytics.enabled", Kind::flag},
      {"analytics.identity", Kind::text},
      {"analytics.sessionMinutes", Kind::whole},
      {"analytics.countBots", Kind::flag},
      {"analytics.retentionDays", Kind::whole},
      {"analytics.maxKeys", Kind::whole},
      {"analytics.consent", Kind::group},
      {"analytics.consent.cookie", Kind::text},
      {"analytics.consent.mirror", Kind::flag},
      {"analytics.consent.mirrorDays", Kind::whole},
      {"analytics.consent.honourDays", Kind::whole},
      {"enabled", Kind::flag},
      {"expiresAt", Kind::moment},
  };
  return table;
}

// Parsed once, on first use. The empty hosts, empty upstream host and port 0 fail ruleProblems()
// on purpose of the rules there, so these three must be sent. A key holding an object here is
// merged field by field by laidOver(), so a new group belongs here as well as in schema().
const json& defaults() {
  static const json record = json::parse(R"({
    "slug": "", "displayName": "", "hosts": [],
    "upstream": {"scheme": "http", "host": "", "port": 0, "preserveHost": false},
    "access": {"public": false, "pinEnabled": true, "magicLinkEnabled": false, "emailAllowlist": [],
               "staffSsoEnabled": true, "shareLinksEnabled": true, "sessionHours": 72},
    "sso": {"enabled": false, "label": null, "issuer": null, "clientId": null, "hasClientSecret": false,
            "requiredRole": null, "allowedDomains": [], "extraScopes": []},
    "injection": {"noIndex": true, "blockCrawlerUserAgents": true, "banner": false, "bannerText": null,
                  "bannerHref": null, "headHtml": null, "bodyHtml": null},
    "widget": {"enabled": false, "position": "bottom-right", "showIdentity": true,
               "mcp": {"enabled": false, "allowScript": false, "callTimeoutSeconds": 30, "tokenDays": 7},
               "tickets": {"enabled": true, "webhookUrl": null}},
    "theme": {"title": null, "subtitle": null, "logoUrl": null, "accent": "#f87f2e", "locale": "en"},
    "requestLog": {"enabled": false, "retentionDays": 30, "assets": false, "queryString": false},
    "analytics": {"enabled": true, "identity": "consented-device", "sessionMinutes": 30, "countBots": false,
                  "retentionDays": 395, "maxKeys": 5000,
                  "consent": {"cookie": "cookie_consent", "mirror": false, "mirrorDays": 180, "honourDays": 365}},
    "enabled": true, "expiresAt": null, "createdAt": null, "updatedAt": null
  })");
  return record;
}

bool isTextList(const json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

// Returns nullptr when the value fits, otherwise the message to show.
const char* kindProblem(Kind kind, const json& value) {
  switch (kind) {
    case Kind::group: return value.is_object() ? nullptr : "must be an object";
    case Kind::text: return value.is_string() ? nullptr : "must be a text";
    case Kind::nullableText: return value.is_string() ? nullptr : "must be a text or null";
    case Kind::flag: return value.is_boolean() ? nullptr : "must be true or false";
    // Tests the JSON number type, not the value: 30 passes, 30.0 does not.
    case Kind::whole: return value.is_number_integer() ? nullptr : "must be a whole number";
    case Kind::textList: return isTextList(value) ? nullptr : "must be a list of texts";
    case Kind::moment:
      return value.is_string() && parseTime(value.get<std::string>()) ? nullptr
                                                                      : "must be an RFC 3339 timestamp or null";
  }
  return nullptr;
}

/// The value at dotted `path`, or nullptr when a step is missing or not an object.
const json* lookUp(const json& record, const std::string& path) {
  // Walks one key per round: "widget.mcp.tokenDays" steps into widget, then mcp, and returns at
  // tokenDays, where no further dot is found. The pointer leads into `record` and is valid only as
  // long as that is.
  const json* here = &record;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // This test must come before the indexing below, because operator[] on a const json requires
    // the key to exist.
    if (!here->is_object() || !here->contains(key)) return nullptr;
    here = &(*here)[key];
    if (dot == std::string::npos) return here;
    start = dot + 1;
  }
}

/// Whether `host` is a host name; an internationalised one when its ASCII form is.
bool isHostname(const std::string& host) {
  // Each label has 1 to 63 characters (1 + 61 + 1) and starts and ends with a letter or digit. The
  // dotted part may be absent, so a single label such as "localhost" passes.
  static const std::regex shape(
      R"(([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)");
  const std::optional<std::string> ascii = asciiHostname(host);
  // Length and shape are tested on the ASCII form, which can be longer than the text that was
  // sent.
  return ascii && ascii->size() <= 253 && std::regex_match(*ascii, shape);
}

// Expects a list of texts, as typeProblems() ensures; get() throws on anything else. Each bad host
// adds its own message under the same key.
void checkHosts(const json& hosts, FieldProblems& problems) {
  if (hosts.empty()) problems["hosts"].push_back("at least one hostname is required");
  for (const auto& host : hosts) {
    if (!isHostname(host.get<std::string>())) problems["hosts"].push_back(inQuotes(host) + " is not a hostname");
  }
}

void checkUpstream(const json& upstream, FieldProblems& problems) {
  const std::string scheme = upstream["scheme"];
  if (scheme != "http" && scheme != "https") problems["upstream.scheme"].push_back("must be http or https");
  // A host of only spaces or tabs counts as missing, like the empty default.
  if (upstream["host"].get<std::string>().find_first_not_of(" \t") == std::string::npos) {
    problems["upstream.host"].push_back("is required — the container's docker network alias");
  }
  // Read as long long so that a large number is not cut down into the valid range: 4294967376
  // would become 80 in 32 bits.
  const auto port = upstream["port"].get<long long>();
  if (port < 1 || port > 65535) problems["upstream.port"].push_back("must be between 1 and 65535");
}

void checkAccess(const json& access, FieldProblems& problems) {
  for (const auto& entry : access["emailAllowlist"]) {
    if (entry.get<std::string>().find('@') == std::string::npos) {
      problems["access.emailAllowlist"].push_back(inQuotes(entry) + " is neither an address nor an @domain");
    }
  }
  if (access["sessionHours"].get<long long>() < 1) problems["access.sessionHours"].push_back("must be at least 1");
}

}  // namespace

// Lays `sent` over `fallback` key by key and descends into groups, so {"access": {"sessionHours":
// 24}} changes that one field and keeps the other access defaults. Lists are replaced whole, not
// merged.
json laidOver(const json& sent, const json& fallback) {
  json record = json::object();
  for (const auto& [key, value] : fallback.items()) {
    // A null counts as not sent, so it brings back the fallback value. contains() is false when
    // `sent` is not an object, which keeps sent[key] from being evaluated then.
    const bool given = sent.contains(key) && !sent[key].is_null();
    if (value.is_object()) {
      record[key] = laidOver(given ? sent[key] : json::object(), value);
    } else {
      record[key] = given ? sent[key] : value;
    }
  }
  // items() also walks lists and plain values, whose made-up keys would otherwise end up in the
  // record.
  if (!sent.is_object()) return record;
  // Keys the fallback lacks are carried over as they are. sso.clientSecret depends on this: it has
  // a kind in schema() but no default.
  for (const auto& [key, value] : sent.items()) {
    if (!record.contains(key)) record[key] = value;
  }
  return record;
}

FieldProblems typeProblems(const json& sent) {
  FieldProblems problems;
  for (const auto& [path, kind] : schema()) {
    const json* value = lookUp(sent, path);
    // Absent and null are both fine here, since withDefaults() replaces them.
    if (value == nullptr || value->is_null()) continue;
    if (const char* problem = kindProblem(kind, *value)) problems[path].push_back(problem);
  }
  return problems;
}

json withDefaults(const json& sent) { return laidOver(sent, defaults()); }

// Needs a record completed by withDefaults() and free of type problems: the checks index fields
// directly and convert them without a test.
FieldProblems ruleProblems(const json& record) {
  FieldProblems problems;
  checkHosts(record["hosts"], problems);
  checkUpstream(record["upstream"], problems);
  checkAccess(record["access"], problems);
  const std::string locale = record["theme"]["locale"];
  if (locale != "da" && locale != "en") problems["theme.locale"].push_back("must be da or en");
  return problems;
}

// Works byte by byte on its own copy. The unsigned char parameter matters because tolower() is
// undefined for negative values, which bytes above 127 can be as plain char.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace quarnel::sandbox
