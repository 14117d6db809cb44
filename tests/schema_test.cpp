/*
 * Checks the table of writable site fields and the code built on it: turning text into a JSON
 * value of a field's kind, splitting a key=value text into a path and a value, and writing that
 * value into a site record. The tests run tables of inputs against exact results, compared as
 * compact JSON, so quotes, number form and member order all count. Errors are compared as the text
 * thrown() makes of them, whose prefix tells a plain failure from a usage error. One fixed time
 * serves the conversions, and one path list serves both the table test and the unknown-field
 * messages.
 */
#include "schema.h"

#include <cctype>

#include <gtest/gtest.h>

#include "errors.h"
#include "support/thrown.h"
#include "text.h"

namespace quarnel {
namespace {

// Durations are counted from this fixed instant: 30d gives 2026-07-01T12:00:00Z, since June has 30
// days. With the real clock the expected texts would be wrong on the next run.
const Timestamp now = fromCivil(2026, 6, 1, 12, 0, 0);

/// Every writable path, sorted, as the usage messages list them.
const std::string sortedPaths =
    "access.emailAllowlist\n"
    "    access.magicLinkEnabled\n"
    "    access.pinEnabled\n"
    "    access.public\n"
    "    access.sessionHours\n"
    "    access.shareLinksEnabled\n"
    "    access.staffSsoEnabled\n"
    "    analytics.consent.cookie\n"
    "    analytics.consent.honourDays\n"
    "    analytics.consent.mirror\n"
    "    analytics.consent.mirrorDays\n"
    "    analytics.countBots\n"
    "    analytics.enabled\n"
    "    analytics.identity\n"
    "    analytics.maxKeys\n"
    "    analytics.retentionDays\n"
    "    analytics.sessionMinutes\n"
    "    displayName\n"
    "    enabled\n"
    "    expiresAt\n"
    "    hosts\n"
    "    injection.banner\n"
    "    injection.bannerHref\n"
    "    injection.bannerText\n"
    "    injection.blockCrawlerUserAgents\n"
    "    injection.bodyHtml\n"
    "    injection.headHtml\n"
    "    injection.noIndex\n"
    "    requestLog.assets\n"
    "    requestLog.enabled\n"
    "    requestLog.queryString\n"
    "    requestLog.retentionDays\n"
    "    sso.allowedDomains\n"
    "    sso.clientId\n"
    "    sso.clientSecret\n"
    "    sso.enabled\n"
    "    sso.extraScopes\n"
    "    sso.issuer\n"
    "    sso.label\n"
    "    sso.requiredRole\n"
    "    theme.accent\n"
    "    theme.locale\n"
    "    theme.logoUrl\n"
    "    theme.subtitle\n"
    "    theme.title\n"
    "    upstream.host\n"
    "    upstream.port\n"
    "    upstream.preserveHost\n"
    "    upstream.scheme\n"
    "    widget.enabled\n"
    "    widget.mcp.allowScript\n"
    "    widget.mcp.callTimeoutSeconds\n"
    "    widget.mcp.enabled\n"
    "    widget.mcp.tokenDays\n"
    "    widget.position\n"
    "    widget.showIdentity\n"
    "    widget.tickets.enabled\n"
    "    widget.tickets.webhookUrl";

using quarnel::testing::thrown;

// ---- The table ----

TEST(SchemaWritableFields, ListsAllPathsInByteOrder) {
  // A field added to or dropped from the table needs this count and its line in sortedPaths
  // changed together.
  EXPECT_EQ(writableFields().size(), 58u);
  // The list is one string with a line break and four spaces between paths. The first path has no
  // indent of its own, because the usage messages put the four spaces before the whole list.
  EXPECT_EQ(writableFieldList(), sortedPaths);
}

// Looks each path up in capitals and expects the table's own spelling back, which holds only while
// no two paths differ by case alone.
TEST(SchemaWritableFields, EveryPathIsFoundInAnyLetterCase) {
  for (const WritableField& field : writableFields()) {
    std::string upper(field.path);
    // std::toupper is undefined for negative values, which a plain char can hold, so the character
    // goes through unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const WritableField* found = writableByLower(upper);
    // Fatal on purpose, as the next line reads through the pointer.
    ASSERT_NE(found, nullptr) << upper;
    EXPECT_EQ(found->path, field.path);
  }
}

// The lookup goes by what a letter lower-cases to, so a letter outside ASCII can still name a
// field, but only by way of an ASCII lower case.
TEST(SchemaWritableFields, NonASCIILettersMatchOnlyWhereTheirLowerCaseIsASCII) {
  // U+212A, the Kelvin sign, lower-cases to k. The escape takes exactly four digits, so the C
  // after it is the first letter of Crawler.
  const WritableField* kelvin = writableByLower("injection.bloc\u212ACrawlerUserAgents");
  ASSERT_NE(kelvin, nullptr);
  EXPECT_EQ(kelvin->path, "injection.blockCrawlerUserAgents");
  // U+0130 has to lower to a plain i here. The full Unicode mapping adds a combining dot, and with
  // it the path would not match.
  const WritableField* dottedI = writableByLower("\u0130njection.banner");
  ASSERT_NE(dottedI, nullptr);
  EXPECT_EQ(dottedI->path, "injection.banner");
  EXPECT_EQ(writableByLower("acce\u017F\u017F.public"), nullptr);  // long s upper-cases to S but lower-cases to itself
  // The last part of a path is not enough: theme.title needs its group. The two lookups after it
  // are of names a site record does hold but that cannot be written.
  EXPECT_EQ(writableByLower("title"), nullptr);
  EXPECT_EQ(writableByLower("sso.hasClientSecret"), nullptr);
  EXPECT_EQ(writableByLower("slug"), nullptr);
}

// ---- coerce ----

struct Coercion {
  FieldKind kind;
  std::string text;
  std::string result;  // the compact JSON value, or the error as thrown() describes it
};

// Folds both outcomes into one string so that a single table can hold values and errors. thrown()
// answers "no error" when nothing was thrown, and only then is the dumped value returned;
// otherwise result is still empty.
std::string coerced(FieldKind kind, const std::string& text) {
  std::string result;
  const std::string error = thrown([&] { result = coerce(kind, text, now).dump(); });
  return error == "no error" ? result : error;
}

// Blanks are treated by kind. String, Nullable and Secret keep them around real text, while Bool,
// Int and Time ignore them. A text of blanks alone is an error for String but null for Nullable.
TEST(SchemaCoerce, EachKindAcceptsAndRefusesAsDocumented) {
  using enum FieldKind;
  // Time errors quote the text without its outer blanks (" NULL " is reported as "NULL"), unlike
  // Bool errors, which quote it as given.
  const std::string notTime = " is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)";
  // Int spans 64 signed bits: 9223372036854775807 passes and one more is refused. A List that
  // starts with a bracket must be a whole JSON array of strings; otherwise it is split at commas,
  // trimmed, and its empty parts dropped, so "a, b,," gives two items. The word null counts only
  // in lower case, and for String and List it is ordinary text.
  const Coercion cases[] = {
      {String, "Demo", R"("Demo")"},
      {String, "  padded ", R"("  padded ")"},
      {String, "null", R"("null")"},
      {String, "", "failure: may not be empty"},
      {String, " \t ", "failure: may not be empty"},

      {Nullable, "Client SSO", R"("Client SSO")"},
      {Nullable, " kept ", R"(" kept ")"},
      {Nullable, "", "null"},
      {Nullable, "  ", "null"},
      {Nullable, " null ", "null"},
      {Nullable, "NULL", R"("NULL")"},

      {Bool, "1", "true"},
      {Bool, "on", "true"},
      {Bool, "YES", "true"},
      {Bool, " True ", "true"},
      {Bool, "0", "false"},
      {Bool, "No", "false"},
      {Bool, "OFF", "false"},
      {Bool, "false", "false"},
      {Bool, "t", R"(failure: "t" is not a boolean (true/false))"},
      {Bool, " maybe ", R"(failure: " maybe " is not a boolean (true/false))"},
      {Bool, "", R"(failure: "" is not a boolean (true/false))"},

      {Int, "3000", "3000"},
      {Int, " +7 ", "7"},
      {Int, "-1", "-1"},
      {Int, "70000", "70000"},
      {Int, "007", "7"},
      {Int, "9223372036854775807", "9223372036854775807"},
      {Int, "-9223372036854775808", "-9223372036854775808"},
      {Int, "9223372036854775808", R"(failure: "9223372036854775808" is not a whole number)"},
      {Int, "1.5", R"(failure: "1.5" is not a whole number)"},
      {Int, "0x10", R"(failure: "0x10" is not a whole number)"},
      {Int, "1_000", R"(failure: "1_000" is not a whole number)"},
      {Int, "+-1", R"(failure: "+-1" is not a whole number)"},
      {Int, "-", R"(failure: "-" is not a whole number)"},
      {Int, " ", R"(failure: " " is not a whole number)"},

      {List, "a, b,,", R"(["a","b"])"},
      {List, "", "[]"},
      {List, "null", R"(["null"])"},
      {List, R"(["x", " y "])", R"(["x"," y "])"},
      {List, " [] ", "[]"},
      {List, "[1]", R"(failure: "[1]" is not a JSON array of strings)"},
      {List, R"(["a",null])", R"(failure: "[\"a\",null]" is not a JSON array of strings)"},
      {List, R"(["a")", R"(failure: "[\"a\"" is not a JSON array of strings)"},
      {List, R"(["a"] x)", R"(failure: "[\"a\"] x" is not a JSON array of strings)"},

      {Time, "", "null"},
      {Time, " null ", "null"},
      {Time, "30d", R"("2026-07-01T12:00:00Z")"},
      {Time, " 2026-09-01 ", R"("2026-09-01T00:00:00Z")"},
      {Time, "2026-09-01T12:00:00+02:00", R"("2026-09-01T10:00:00Z")"},
      {Time, "never", R"(failure: "never")" + notTime},
      {Time, " NULL ", R"(failure: "NULL")" + notTime},

      {Secret, "s3cret", R"("s3cret")"},
      {Secret, " s3 ", R"(" s3 ")"},
      {Secret, "", R"("")"},
      {Secret, "null", R"("")"},
  };
  for (const Coercion& c : cases) {
    EXPECT_EQ(coerced(c.kind, c.text), c.result) << "kind " << static_cast<int>(c.kind) << " " << quote(c.text);
  }
}

// ---- parseAssignment ----

TEST(SchemaParseAssignment, FindsTheCanonicalPathAndCoercesTheValue) {
  struct Case {
    std::string text;
    std::string path;
    std::string value;
  };
  // The first equals sign splits the text, so displayName=a=b keeps "a=b". The key is trimmed and
  // matched in any case; the value reaches coerce() untrimmed. An empty value means null for
  // sso.label but an empty string for sso.clientSecret.
  const Case cases[] = {
      {"Access.PinEnabled=ON", "access.pinEnabled", "true"},
      {" theme.TITLE =  Welcome ", "theme.title", R"("  Welcome ")"},
      {"displayName=a=b", "displayName", R"("a=b")"},
      {"sso.label=", "sso.label", "null"},
      {"sso.clientSecret=", "sso.clientSecret", R"("")"},
      {"requestLog.retentionDays=30", "requestLog.retentionDays", "30"},
      {"EXPIRESAT=30d", "expiresAt", R"("2026-07-01T12:00:00Z")"},
      {"hosts=[\"a.test\",\"b.test\"]", "hosts", R"(["a.test","b.test"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Edit edit = parseAssignment(c.text, now);
    EXPECT_EQ(edit.path, c.path);
    // The dump keeps types apart: 30 is a number, "30" would be a text.
    EXPECT_EQ(edit.value.dump(), c.value);
  }
}

// Failures from coerce() come out as usage errors with the canonical path in front, so
// "DISPLAYNAME= " is reported as displayName.
TEST(SchemaParseAssignment, RefusesWithUsageErrors) {
  // The slug has its own message instead of the list of fields. Its test is wider than the table
  // lookup: the long s counts as an s here.
  const std::string slugMessage =
      R"(usage error: slug is not writable: the route decides it (docs/api.md — "the route slug wins"))";
  // An unknown key is quoted trimmed but in the letter case given. An empty key is an unknown
  // field, whereas a text without an equals sign is no assignment at all.
  const std::pair<std::string, std::string> cases[] = {
      {"displayName", R"(usage error: "displayName" is not a key=value assignment)"},
      {"", R"(usage error: "" is not a key=value assignment)"},
      {"slug=demo", slugMessage},
      {" SLUG =demo", slugMessage},
      {"\u017Flug=demo", slugMessage},
      {"displayName=", "usage error: displayName: may not be empty"},
      {"DISPLAYNAME= ", "usage error: displayName: may not be empty"},
      {"upstream.port=3000.0", R"(usage error: upstream.port: "3000.0" is not a whole number)"},
      {"enabled=enable", R"(usage error: enabled: "enable" is not a boolean (true/false))"},
      {"sso.extraScopes=[x]", R"(usage error: sso.extraScopes: "[x]" is not a JSON array of strings)"},
      {"expiresAt=never",
       "usage error: expiresAt: \"never\" is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration "
       "(30d, 12h)"},
      {"title=Welcome", "usage error: unknown field \"title\"\n  writable fields:\n    " + sortedPaths},
      {" Sso.HasClientSecret =true",
       "usage error: unknown field \"Sso.HasClientSecret\"\n  writable fields:\n    " + sortedPaths},
      {"=x", "usage error: unknown field \"\"\n  writable fields:\n    " + sortedPaths},
  };
  for (const auto& [text, error] : cases) {
    // The init-capture makes text an ordinary reference, since some compilers refuse to capture a
    // structured binding by name.
    EXPECT_EQ(thrown([&text = text] { parseAssignment(text, now); }), error) << quote(text);
  }
}

// ---- setPath ----

TEST(SchemaSetPath, WritesIntoExistingGroupsAndCreatesMissingOnes) {
  struct Case {
    std::string before;
    std::string path;
    OrderedJson value;
    std::string after;
  };
  // A member that exists is replaced where it stands and a new one goes last. A group that is null
  // becomes an object, and missing groups are made at every level. Names are matched exactly, so
  // "Access" stays as it is beside a new "access".
  const Case cases[] = {
      {R"({"enabled":false,"x":1})", "enabled", true, R"({"enabled":true,"x":1})"},
      {R"({"slug":"demo"})", "requestLog.enabled", true, R"({"slug":"demo","requestLog":{"enabled":true}})"},
      {R"({"sso":null})", "sso.label", "Client", R"({"sso":{"label":"Client"}})"},
      {R"({"widget":{"mcp":{"tokenDays":3},"position":"left"}})", "widget.mcp.enabled", false,
       R"({"widget":{"mcp":{"tokenDays":3,"enabled":false},"position":"left"}})"},
      {"{}", "analytics.consent.mirrorDays", 30, R"({"analytics":{"consent":{"mirrorDays":30}}})"},
      {R"({"hosts":"a"})", "hosts", OrderedJson::array({"b", "c"}), R"({"hosts":["b","c"]})"},
      {R"({"expiresAt":"2026-09-01T00:00:00Z"})", "expiresAt", nullptr, R"({"expiresAt":null})"},
      {R"({"Access":{"public":true}})", "access.public", false,
       R"({"Access":{"public":true},"access":{"public":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " into " + c.before);
    // OrderedJson keeps members in the order they were written, which lets the dump show where a
    // new member landed.
    OrderedJson record = OrderedJson::parse(c.before);
    setPath(record, c.path, c.value);
    EXPECT_EQ(record.dump(), c.after);
  }
}

// Null is the one non-object that setPath() replaces by a group; a text, an array or false is
// refused, so existing data is not overwritten.
TEST(SchemaSetPath, RefusesAGroupThatIsNoObjectAsAPlainError) {
  struct Case {
    std::string before;
    std::string path;
    std::string error;
  };
  // The error names only the part that is in the way, "mcp" and not "widget.mcp".
  const Case cases[] = {
      {R"({"access":"open"})", "access.public", "failure: access is not an object in this site record"},
      {R"({"widget":{"mcp":[]}})", "widget.mcp.enabled", "failure: mcp is not an object in this site record"},
      {R"({"widget":false})", "widget.tickets.enabled", "failure: widget is not an object in this site record"},
  };
  for (const Case& c : cases) {
    OrderedJson record = OrderedJson::parse(c.before);
    EXPECT_EQ(thrown([&] { setPath(record, c.path, true); }), c.error) << c.before;
  }
}

}  // namespace
}  // namespace quarnel
