/*
 * Turns a key=value argument into a typed edit of a site record, and stores such a value in the
 * record's JSON. A constant table gives each writable path its kind; the lookup ignores letter
 * case, and the kind then picks the reader that checks and converts the text. Readers report bad
 * text as a Failure without a field name, which the assignment parser turns into a UsageError that
 * starts with the path. Storing is a separate step that knows nothing of the table, so it checks
 * neither path nor kind.
 */
#include "schema.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "errors.h"
#include "flags.h"
#include "text.h"

namespace quarnel {

namespace {

using enum FieldKind;

// The size has to equal the number of rows: a larger one would compile and add rows with an empty
// path and kind String to both the lookup and the printed list. Paths must also differ by more
// than letter case, since the index keeps only the first of two that fold alike.
constexpr std::array<WritableField, 58> fieldTable = {{
    {"displayName", String},
    {"hosts", List},
    {"enabled", Bool},
    {"expiresAt", Time},
    {"upstream.scheme", String},
    {"upstream.host", String},
    {"upstream.port", Int},
    {"upstream.preserveHost", Bool},
    {"access.public", Bool},
    {"access.pinEnabled", Bool},
    {"access.magicLinkEnabled", Bool},
    {"access.emailAllowlist", List},
    {"access.staffSsoEnabled", Bool},
    {"access.shareLinksEnabled", Bool},
    {"access.sessionHours", Int},
    {"sso.enabled", Bool},
    {"sso.label", Nullable},
    {"sso.issuer", Nullable},
    {"sso.clientId", Nullable},
    {"sso.clientSecret", Secret},
    {"sso.requiredRole", Nullable},
    {"sso.allowedDomains", List},
    {"sso.extraScopes", List},
    {"injection.noIndex", Bool},
    {"injection.blockCrawlerUserAgents", Bool},
    {"injection.banner", Bool},
    {"injection.bannerText", Nullable},
    {"injection.bannerHref", Nullable},
    {"injection.headHtml", Nullable},
    {"injection.bodyHtml", Nullable},
    {"widget.enabled", Bool},
    {"widget.position", String},
    {"widget.showIdentity", Bool},
    {"widget.mcp.enabled", Bool},
    {"widget.mcp.allowScript", Bool},
    {"widget.mcp.callTimeoutSeconds", Int},
    {"widget.mcp.tokenDays", Int},
    {"widget.tickets.enabled", Bool},
    {"widget.tickets.webhookUrl", Nullable},
    {"requestLog.enabled", Bool},
    {"requestLog.retentionDays", Int},
    {"requestLog.assets", Bool},
    {"requestLog.queryString", Bool},
    {"analytics.enabled", Bool},
    {"analytics.identity", String},
    {"analytics.sessionMinutes", Int},
    {"analytics.countBots", Bool},
    {"analytics.retentionDays", Int},
    {"analytics.maxKeys", Int},
    {"analytics.consent.cookie", String},
    {"analytics.consent.mirror", Bool},
    {"analytics.consent.mirrorDays", Int},
    {"analytics.consent.honourDays", Int},
    {"theme.title", Nullable},
    {"theme.subtitle", Nullable},
    {"theme.logoUrl", Nullable},
    {"theme.accent", String},
    {"theme.locale", String},
}};

constexpr std::string_view slugNotWritable =
    "slug is not writable: the route decides it (docs/api.md — \"the route slug wins\")";

/// `key` lower-cased as far as comparing it with ASCII texts needs: ASCII letters, and the two
/// other letters whose lower case is an ASCII letter (U+0130 to i, the Kelvin sign U+212A to k).
std::string lowerForASCII(std::string_view key) {
  std::string out;
  for (size_t pos = 0; pos < key.size();) {
    const size_t start = pos;
    // Decoding moves `pos` past the character, so `start` to `pos` spans its bytes. Characters
    // other than the two special ones are copied from that span, not re-encoded from `cp`.
    const long cp = decodeUTF8(key, pos);
    if (cp == 0x130) {
      out += 'i';
    } else if (cp == 0x212A) {
      out += 'k';
    } else {
      out += asciiLower(key.substr(start, pos - start));
    }
  }
  return out;
}

/// The table indexed by lower-cased path.
const std::map<std::string, const WritableField*>& lowerIndex() {
  // Built once, on the first lookup. The pointers stay valid because the table has static storage.
  static const auto index = [] {
    std::map<std::string, const WritableField*> built;
    for (const WritableField& field : fieldTable) built.emplace(asciiLower(field.path), &field);
    return built;
  }();
  return index;
}

// `trimmed` is what gets compared and `typed` is only quoted in the error; the two readers below
// share this split. Blank text matches no word and so fails.
OrderedJson readBool(std::string_view trimmed, std::string_view typed) {
  const std::string word = lowerForASCII(trimmed);
  for (std::string_view on : {"1", "on", "yes", "true"}) {
    if (word == on) return true;
  }
  for (std::string_view off : {"0", "no", "off", "false"}) {
    if (word == off) return false;
  }
  throw Failure(quote(typed) + " is not a boolean (true/false)");
}

OrderedJson readWholeNumber(std::string_view trimmed, std::string_view typed) {
  int64_t number = 0;
  if (readInteger(trimmed, number) != IntegerProblem::None) throw Failure(quote(typed) + " is not a whole number");
  return number;
}

OrderedJson readList(std::string_view trimmed, std::string_view typed) {
  // A leading "[" commits the text to JSON, with no falling back to commas. That form lets an item
  // hold a comma: ["a,b"] is one item, while a,b is split.
  if (!startsWith(trimmed, "[")) return splitList(trimmed);
  OrderedJson list;
  try {
    std::string inexact;
    list = parseOrderedJSON(trimmed, inexact);
  } catch (const DecodeError&) {
    throw Failure(quote(typed) + " is not a JSON array of strings");
  }
  // An empty array passes, so [] is a way to write an empty list.
  const bool stringsOnly =
      list.is_array() && std::all_of(list.begin(), list.end(), [](const OrderedJson& e) { return e.is_string(); });
  if (!stringsOnly) throw Failure(quote(typed) + " is not a JSON array of strings");
  return list;
}

}  // namespace

std::span<const WritableField> writableFields() { return fieldTable; }

const WritableField* writableByLower(std::string_view key) {
  const auto& index = lowerIndex();
  const auto found = index.find(lowerForASCII(key));
  return found == index.end() ? nullptr : found->second;
}

std::string writableFieldList() {
  std::vector<std::string> paths;
  paths.reserve(std::size(fieldTable));
  for (const WritableField& field : fieldTable) paths.emplace_back(field.path);
  // Sorts a copy; the table keeps its own order.
  std::sort(paths.begin(), paths.end());
  return join(paths, "\n    ");
}

Edit parseAssignment(std::string_view text, Timestamp now) {
  // Only the first "=" separates, so theme.title=a=b gives the value a=b.
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) throw UsageError(quote(text) + " is not a key=value assignment");
  const std::string_view key = trim(text.substr(0, equals));
  // Tested before the lookup because the table has no slug row, and the user would otherwise just
  // be told the field is unknown.
  if (equalFold(key, "slug")) throw UsageError(std::string(slugNotWritable));
  const WritableField* field = writableByLower(key);
  if (!field) {
    throw UsageError(fmt::format("unknown field {}\n  writable fields:\n    {}", quote(key), writableFieldList()));
  }
  try {
    // The edit carries the table's spelling, not the typed one: THEME.TITLE=x yields the path
    // theme.title. The value goes on untrimmed, since some kinds keep its outer spaces.
    return {std::string(field->path), coerce(field->kind, text.substr(equals + 1), now)};
  } catch (const Failure& e) {
    throw UsageError(fmt::format("{}: {}", field->path, e.what()));
  }
}

OrderedJson coerce(FieldKind kind, std::string_view text, Timestamp now) {
  const std::string_view trimmed = trim(text);
  // Only lower-case null clears; NULL is ordinary text. Kinds that don't consult this flag treat
  // null as any other input, so theme.locale=null stores the four-letter string.
  const bool clears = trimmed.empty() || trimmed == "null";
  switch (kind) {
    case Nullable: return clears ? OrderedJson() : OrderedJson(text);
    case Bool: return readBool(trimmed, text);
    case Int: return readWholeNumber(trimmed, text);
    case List: return readList(trimmed, text);
    case Time: return clears ? OrderedJson() : OrderedJson(parseWhen(trimmed, now));
    case Secret: return clears ? OrderedJson("") : OrderedJson(text);
    // String leaves the switch for the blank check below it. With no default label, a compiler can
    // warn when a new kind is not handled.
    case String: break;
  }
  if (trimmed.empty()) throw Failure("may not be empty");
  return text;
}

// For widget.mcp.enabled this steps through widget and mcp, then assigns enabled, replacing
// whatever was there. A throw leaves the object unchanged: once one group has been created,
// everything beneath it is missing too, so no later step can meet a value of the wrong type.
void setPath(OrderedJson& object, std::string_view path, OrderedJson value) {
  OrderedJson* group = &object;
  const std::vector<std::string_view> keys = split(path, '.');
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const std::string key(keys[i]);
    // Indexing inserts a null member when the key is missing, so the null test covers both missing
    // and null groups.
    OrderedJson& member = (*group)[key];
    if (member.is_null()) {
      member = OrderedJson::object();
    } else if (!member.is_object()) {
      throw Failure(key + " is not an object in this site record");
    }
    group = &member;
  }
  (*group)[std::string(keys.back())] = std::move(value);
}

}  // namespace quarnel
