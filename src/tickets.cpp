/*
 * Implements the ticket commands that list, show and patch a site's tickets. Each handler builds a
 * request path from the operands, calls the app's client, then prints either JSON or a text layout
 * and returns. The Command tables at the end tie words, flags and operand order to the handlers,
 * and the flag values arrive in TicketFilter or TicketChange.
 */
#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "errors.h"
#include "flags.h"
#include "render.h"
#include "site_records.h"
#include "text.h"
#include "ticket_records.h"

namespace quarnel {

namespace {

// "<site>/tickets/<id>" for the slug and id as typed; throws UsageError for either.
std::string ticketPath(std::string_view slug, std::string_view id) {
  // A separate statement fixes the order: with both operands bad, the slug is reported first.
  // Inside one "+" expression the order of the two calls would be unspecified.
  const std::string site = sitePath(slug);
  return site + "/tickets/" + pathSegment(id, "ticket id");
}

void printEdits(std::ostream& out, const std::vector<PageEdit>& edits) {
  out << fmt::format("\nedits ({})\n", edits.size());
  std::vector<Row> rows;
  rows.reserve(edits.size());
  for (const PageEdit& edit : edits) {
    // Clipping comes before the dash, so an absent or blank text shows as "-". A "before" text of
    // 30 code points keeps its first 23 and gains "…".
    rows.push_back({clip(edit.Selector, 28), edit.Kind, orDash(edit.Name), orDash(clip(edit.Before, 24)),
                    orDash(clip(edit.After, 24))});
  }
  table(out, {"SELECTOR", "KIND", "NAME", "BEFORE", "AFTER"}, rows);
}

// The full ticket: its rows, its body as a block of lines, and its page edits.
void printTicket(std::ostream& out, const Ticket& ticket) {
  // Subject and method share one row; with both absent it reads "-  (-)".
  fields(out, {{"id", ticket.Id},
               {"site", ticket.Site},
               {"status", ticket.Status},
               {"title", ticket.Title},
               {"subject", fmt::format("{}  ({})", orDash(ticket.Subject), orDash(ticket.Method))},
               {"source", ticket.Source},
               {"url", orDash(ticket.Url)},
               {"selector", orDash(ticket.Selector)},
               {"createdAt", fmtTime(ticket.CreatedAt)},
               {"updatedAt", fmtTime(ticket.UpdatedAt)}});
  // Trimming first means a body of white space prints nothing, not even the blank line before it.
  // The view points into ticket.Body, which outlives it.
  if (const std::string_view body = trim(ticket.Body); !body.empty()) out << "\n" << cleanBlock(body) << "\n";
  if (!ticket.Edits.empty()) printEdits(out, ticket.Edits);
}

/// The flags of `ticket list`.
struct TicketFilter {
  std::string status;
};

/// The flags of `ticket patch`.
struct TicketChange {
  // Empty stands for "not given" in status and title; for body the handler must ask whether the
  // flag was present.
  std::string status;
  std::string title;
  std::string body;
};

}  // namespace

void ticketList(App& app, const Parsed<TicketFilter>& line) {
  const std::string& status = line.options.status;
  std::string path = sitePath(line.operands[0]) + "/tickets";
  if (!status.empty()) path += "?status=" + queryEscape(status);
  // This branch passes no member selection, unlike the table below, which reads just the members
  // it shows.
  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<Ticket>>(path));
  Grid table({"ID", "STATUS", "TITLE", "SUBJECT", "URL", "EDITS", "UPDATED"});
  // Both callbacks work on the local grid, which is written after getEach returns, so a request
  // that throws midway prints no partial table.
  app.client().getEach<Ticket>(
      path, ticketListMembers(),
      [&](const Ticket& ticket) {
        table.startLine();
        // The cells must follow the order of the seven headings above.
        table.addClean(ticket.Id)
            .addClean(ticket.Status)
            .addClipped(ticket.Title, 44)
            .addDashed(ticket.Subject)
            .addClipped(ticket.Url, 24, true)
            .addNumber(static_cast<int64_t>(ticket.Edits.size()))
            .addTime(ticket.UpdatedAt);
      },
      [&] { table.keepLines(1); });
  writeTable(app.out, table);
}

void ticketShow(App& app, const Args& args) {
  const std::string path = ticketPath(args[0], args[1]);
  Ticket ticket;
  // One call gives both forms: the decoded ticket for the text layout, and the answer's text,
  // which the JSON branch prints instead of re-encoding the struct.
  const std::string body = app.client().getJSON(path, ticket);
  if (app.globals.jsonOut) return printJSON(app.out, body);
  printTicket(app.out, ticket);
}

void ticketPatch(App& app, const Parsed<TicketChange>& line) {
  const TicketChange& wanted = line.options;
  const std::string path = ticketPath(line.operands[0], line.operands[1]);
  OrderedJson change = OrderedJson::object();
  if (!wanted.status.empty()) change["status"] = wanted.status;
  if (!wanted.title.empty()) change["title"] = wanted.title;
  // Tests presence, not content, so that --body "" sends an empty string and clears the body. With
  // --title "" --body "" the change is {"body":""}.
  if (line.given.contains("body")) change["body"] = wanted.body;
  // Thrown before any request is sent; --title "" alone also ends here.
  if (change.empty()) throw UsageError("nothing to change — pass --status, --title or --body");
  const std::string answer = app.client().send("PATCH", path, change);
  if (app.globals.jsonOut) return printJSON(app.out, answer);
  // Decoding waits until after the JSON branch, which therefore doesn't depend on the answer
  // fitting Ticket.
  const Ticket ticket = decode<Ticket>(answer);
  fields(app.out, {{"id", ticket.Id},
                   {"status", ticket.Status},
                   {"title", ticket.Title},
                   {"updatedAt", fmtTime(ticket.UpdatedAt)}});
}

constexpr FlagSpec ticketListFlags[] = {
    flag<&TicketFilter::status>("status", "only tickets with this status, e.g. open"),
};

constinit const Command ticketListCommand = {
    .words = {"ticket", "list"},
    .aliases = {"ls"},
    .section = "review",
    .usage = {{"ticket list <slug> [--status open]", "change requests from the Vireo-12 widget"}},
    .flags = ticketListFlags,
    .operands = {Operand::Slug},
    .handler = handle<ticketList>,
};

// The handler takes the slug as args[0] and the id as args[1], the order of these operands.
constinit const Command ticketShowCommand = {
    .words = {"ticket", "show"},
    .aliases = {"get"},
    .section = "review",
    .usage = {{"ticket show <slug> <id>", "one ticket, with the page edits attached"}},
    .operands = {Operand::Slug, Operand::Id},
    .handler = handle<ticketShow>,
};

// The name "body" must match the string that ticketPatch looks up in line.given.
constexpr FlagSpec ticketPatchFlags[] = {
    flag<&TicketChange::status>("status", "new status — the vocabulary is the platform's, not quarnel's"),
    flag<&TicketChange::title>("title", "new title"),
    flag<&TicketChange::body>("body", "new body (pass \"\" to clear it)"),
};

constinit const Command ticketPatchCommand = {
    .words = {"ticket", "patch"},
    .aliases = {"set"},
    .section = "review",
    .usage = {{"ticket patch <slug> <id> [--status …] [--title …] [--body …]", ""}},
    .flags = ticketPatchFlags,
    .operands = {Operand::Slug, Operand::Id},
    .handler = handle<ticketPatch>,
};

}  // namespace quarnel
