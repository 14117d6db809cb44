/*
 * Carries out the commands that list, show, change and delete sites, and holds helpers for reading
 * a record for editing, revoking something under a site and printing a summary. Each command on a
 * single site first turns its slug into a path with sitePath(), so a bad slug fails before any
 * request. Showing goes through the typed Site record, while editing works on the ordered JSON, so
 * that members Site does not know go back with the rest. The command tables at the end bind words,
 * operands and flags to the handlers.
 */
#include "sites.h"

#include <charconv>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "errors.h"
#include "flags.h"
#include "render.h"
#include "schema.h"
#include "site_records.h"
#include "terminal.h"
#include "text.h"

namespace quarnel {

// Sends DELETE for site path, collection and id: slug "docs", collection "keys" and id "7" give
// /sites/docs/keys/7. The collection goes in as given, without escaping, so callers must pass a
// plain path segment; `what` names the id to pathSegment(). The success line is printed only once
// send() has returned.
void revokeUnderSite(App& app, std::string_view slug, std::string_view id, std::string_view collection,
                     std::string_view what) {
  const std::string site = sitePath(slug);
  app.client().send("DELETE", fmt::format("{}/{}/{}", site, collection, pathSegment(id, what)));
  app.out << fmt::format("revoked {} on {}\n", lineSafe(id), lineSafe(slug));
}

// Reads a record that is meant to be edited and sent back whole, so it refuses whatever would not
// survive the round trip. The caller must test `exists` before treating the result as a site of
// the instance.
SiteRecord readSite(Client& client, std::string_view path) {
  std::string body;
  try {
    body = client.get(path);
  } catch (const APIError& e) {
    // A missing site is an answer and not an error here: the caller gets an empty object and
    // decides what absence means. Other API errors pass through.
    if (e.Status == 404) return {OrderedJson::object(), false};
    throw;
  }
  constexpr std::string_view notAnObject = "the instance's site record is not an object: ";
  OrderedJson record;
  std::string inexact;
  try {
    record = parseOrderedJSON(body, inexact);
  } catch (const BeyondBounds& e) {
    throw Failure(fmt::format("the instance's site record cannot be edited: {}; nothing was sent", e.what()));
  } catch (const DecodeError& e) {
    throw Failure(fmt::format("{}{}", notAnObject, e.what()));
  }
  if (!inexact.empty()) {
    // The record goes back whole; a number that would come out changed is refused rather than altered.
    throw Failure(
        fmt::format("the instance's site record holds the number {}, which this client cannot send back "
                    "unchanged; nothing was sent",
                    inexact));
  }
  // A bare null parses without error, so it has to be caught here, before an edit is written into
  // it.
  if (record.is_null()) throw Failure(fmt::format("{}the answer is JSON null", notAnObject));
  if (!record.is_object()) throw Failure(fmt::format("{}the answer is a JSON {}", notAnObject, record.type_name()));
  return {std::move(record), true};
}

// ---- site list, site get ----

namespace {

// The cells must follow the header order in siteList(). The colour applies to the cell added last,
// so it has to be set between the state and the expiry.
void addListRow(Grid& table, const Site& site, Timestamp now, const std::optional<ColumnColour>& colour) {
  table.startLine();
  table.addClean(site.Slug).addJoined(site.Hosts, ",", true).addClean(site.upstreamURL()).addJoined(site.ways(), ",");
  const std::string state = site.state(now);
  table.addClean(state);
  if (colour) table.colourLast(colour->colourOf(state));
  table.addTime(site.ExpiresAt);
}

// The pairs print in this order. Empty texts wrapped in orDash() show as a dash, while the widget
// position and the theme's accent and locale appear as they are, even when empty. Injected HTML is
// clipped to 60 to keep its line short.
Pairs siteLines(const Site& s, Timestamp now) {
  const SiteInjection& inj = s.Injection;
  const SiteWidget& widget = s.Widget;
  return {
      {"slug", s.Slug},
      {"displayName", orDash(s.DisplayName)},
      {"hosts", orDash(join(s.Hosts, ", "))},
      {"upstream", fmt::format("{}  (preserveHost {})", s.upstreamURL(), yesNo(s.Upstream.PreserveHost))},
      {"state", s.state(now)},
      {"expiresAt", fmtTime(s.ExpiresAt)},
      {"access", join(s.ways(), ", ")},
      {"emailAllowlist", orDash(join(s.Access.EmailAllowlist, ", "))},
      {"sessionHours", std::to_string(s.Access.SessionHours)},
      {"sso", s.ssoLine()},
      {"noIndex", yesNo(inj.NoIndex)},
      {"blockCrawlerUserAgents", yesNo(inj.BlockCrawlerUserAgents)},
      {"banner", fmt::format("{}  {}", yesNo(inj.Banner), orDash(inj.BannerText))},
      {"headHtml", orDash(clip(inj.HeadHtml, 60))},
      {"bodyHtml", orDash(clip(inj.BodyHtml, 60))},
      {"widget", fmt::format("{}  {}", yesNo(widget.Enabled), widget.Position)},
      {"widget.mcp", fmt::format("{}  run_js {}", yesNo(widget.Mcp.Enabled), yesNo(widget.Mcp.AllowScript))},
      {"widget.tickets",
       fmt::format("{}  webhook {}", yesNo(widget.Tickets.Enabled), orDash(widget.Tickets.WebhookUrl))},
      {"theme", fmt::format("{}  {}  {}", s.Theme.Accent, s.Theme.Locale, orDash(s.Theme.Title))},
      {"createdAt", fmtTime(s.CreatedAt)},
      {"updatedAt", fmtTime(s.UpdatedAt)},
  };
}

}  // namespace

// With --json the whole list is decoded as sites before it is printed. Otherwise the rows are
// collected one site at a time and written after the read ends, so a read that throws leaves no
// partial table.
void siteList(App& app, const Args&) {
  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<Site>>("/sites"));
  Grid table({"SLUG", "HOSTS", "UPSTREAM", "ACCESS", "STATE", "EXPIRES"});
  // Taken once, so that every row is judged expired or live against the same instant.
  const Timestamp now = app.platform.now();
  // Column 4, counted from zero, is STATE; moving the columns means changing this number too.
  const std::optional<ColumnColour> colour = colouredColumn(app.platform, 4, siteStateColour);
  app.client().getEach<Site>(
      "/sites", siteListMembers(), [&](const Site& site) { addListRow(table, site, now, colour); },
      [&] { table.keepLines(1); });
  writeTable(app.out, table);
}

void siteGet(App& app, const Args& args) {
  const std::string path = sitePath(args[0]);
  Site site;
  const std::string body = app.client().getJSON(path, site);
  // Prints the text that getJSON() returned and not the decoded Site, so members that Site lacks
  // are not dropped.
  if (app.globals.jsonOut) return printJSON(app.out, body);
  fields(app.out, siteLines(site, app.platform.now()));
}

// Makes a request of its own, so after a change it shows what the instance now holds and not what
// was sent.
void printSiteSummary(App& app, std::string_view path) {
  Site site;
  app.client().getJSON(path, site);
  fields(app.out, {
                      {"hosts", orDash(join(site.Hosts, ", "))},
                      {"upstream", site.upstreamURL()},
                      {"access", join(site.ways(), ", ")},
                      {"state", site.state(app.platform.now())},
                      {"expiresAt", fmtTime(site.ExpiresAt)},
                  });
}

// ---- site set ----

void siteSet(App& app, const Args& args) {
  const std::string& slug = args[0];
  const std::string path = sitePath(slug);
  std::vector<Edit> edits;
  // Starts after the slug. All assignments are parsed before the first request, so one malformed
  // assignment stops the command with nothing read or sent.
  for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
    edits.push_back(parseAssignment(*arg, app.platform.now()));
  }

  Client& client = app.client();
  SiteRecord site = readSite(client, path);
  if (!site.exists) {
    throw UsageError(fmt::format("no site {} on this instance — `quarnel site add` creates one", quote(slug)));
  }
  // Applies the edits in the order typed to the record as read; the PUT then carries the whole
  // record, which is how unnamed fields keep their values. The values are moved out, so edits is
  // spent after this loop.
  for (Edit& edit : edits) setPath(site.record, edit.path, std::move(edit.value));
  const std::string answer = client.send("PUT", path, site.record);
  // With --json the answer to the PUT is the output, and the second read for the summary is
  // skipped.
  if (app.globals.jsonOut) return printJSON(app.out, answer);
  app.out << "updated " << slug << '\n';
  printSiteSummary(app, path);
}

// ---- site rm ----

namespace {

// Placeholder {0} takes the quoted slug for the sentence, and {1}, used twice, the unquoted one
// for commands a person can copy.
constexpr std::string_view deleteWarning =
    "DELETE removes the whole site directory for {0}:\n"
    "  · every PIN, including ones a customer still has on a note\n"
    "  · every share link already pasted into an email\n"
    "  · every ticket raised from the review widget\n"
    "  · THE AUDIT LOG — who reviewed the site, when and how, is gone with it\n"
    "\n"
    "To stop serving and keep the history instead:\n"
    "  quarnel site set {1} enabled=false\n"
    "  quarnel site set {1} expiresAt=2026-09-01\n"
    "\n"
    "Re-run with --yes if deletion is really what you want.\n";

/// The flags of `site rm`.
struct SiteRemoval {
  // Stays false unless the flag is given, so deletion is refused by default.
  bool yes = false;
};

/// What the usage error of `site set` adds after its synopsis.
std::string writableFieldsNote() { return "  writable fields:\n    " + writableFieldList(); }

}  // namespace

// Never prompts: without --yes it writes the warning to the error stream and throws before any
// request is made. The slug is checked first, so a malformed one gets its own error and not the
// warning.
void siteRm(App& app, const Parsed<SiteRemoval>& line) {
  const std::string& slug = line.operands[0];
  const std::string path = sitePath(slug);
  if (!line.options.yes) {
    // The hint shows the slug as typed, tabs and all, so that it can be copied; only what could drive
    // the terminal is replaced.
    app.err << fmt::format(deleteWarning, quote(slug), cleanBlock(slug));
    throw UsageError(fmt::format("refusing to delete {} without --yes", quote(slug)));
  }
  app.client().send("DELETE", path);
  app.out << "deleted " << lineSafe(slug) << '\n';
}

constinit const Command siteListCommand = {
    .words = {"site", "list"},
    .aliases = {"ls"},
    .section = "sites",
    .usage = {{"site list", "every site on the instance"}},
    .handler = handle<siteList>,
};

// siteGet() reads args[0] without checking the count, so it relies on the slug operand declared
// here.
constinit const Command siteGetCommand = {
    .words = {"site", "get"},
    .aliases = {"show"},
    .section = "sites",
    .usage = {{"site get <slug>", "one site's whole record"}},
    .operands = {Operand::Slug},
    .handler = handle<siteGet>,
};

// The slug must stay first and the field last: siteSet() takes args[0] as the slug and everything
// after it as assignments, and the arity lets the last operand repeat. The note is given as a
// function because its text is built at run time, which a constinit object could not hold ready.
constinit const Command siteSetCommand = {
    .words = {"site", "set"},
    .section = "sites",
    .usage = {{"site set <slug> <key=value>…", "change named fields, keeping everything else"}},
    .synopsisNote = writableFieldsNote,
    .operands = {Operand::Slug, Operand::Field},
    .arity = Arity::RepeatsLast,
    .handler = handle<siteSet>,
};

constexpr FlagSpec siteRmFlags[] = {
    flag<&SiteRemoval::yes>("yes", "confirm: this deletes the audit log too"),
};

// The synopsis marks --yes as optional because the command line is accepted without it; siteRm()
// itself then refuses and explains what would be lost.
constinit const Command siteRmCommand = {
    .words = {"site", "rm"},
    .aliases = {"delete"},
    .section = "sites",
    .usage = {{"site rm <slug> --yes", "delete it — PINs, links, tickets AND the audit log"}},
    .synopsis = "site rm <slug> [--yes]",
    .flags = siteRmFlags,
    .operands = {Operand::Slug},
    .handler = handle<siteRm>,
};

}  // namespace quarnel
