/*
 * Lists, creates and revokes the share links of one site, and declares the commands that do so.
 * Listing and creating turn the slug into a site path, call the API beneath it, and print JSON
 * with --json, else a table or a list of fields. Creation takes its flags through LinkRequest,
 * which linkBody turns into the request body; revocation goes to a helper that is told which
 * collection it works on.
 */
#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "errors.h"
#include "flags.h"
#include "link_records.h"
#include "render.h"
#include "site_records.h"
#include "sites.h"
#include "terminal.h"
#include "text.h"

namespace quarnel {

namespace {

// The flags of a link creation.
struct LinkRequest {
  std::string label;
  std::string expires;
  bool singleUse = false;
};

// The creation body for `request`: singleUse always, label and expiresAt when given. A bad
// --expires is a UsageError.
OrderedJson linkBody(const LinkRequest& request, Timestamp now) {
  OrderedJson body = {{"singleUse", request.singleUse}};
  // Empty text counts as not given, so the member is left out rather than sent as an empty string.
  if (!request.label.empty()) body["label"] = request.label;
  if (!request.expires.empty()) body["expiresAt"] = parseExpires(request.expires, now);
  return body;
}

}  // namespace

void linkList(App& app, const Args& args) {
  const std::string site = sitePath(args[0]);
  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<ShareLink>>(site + "/links"));
  std::vector<ShareLink> links;
  app.client().getJSON(site + "/links", links);
  // One reading of the clock serves every row, so that all states are judged at the same moment.
  const Timestamp now = app.platform.now();
  std::vector<Row> rows;
  rows.reserve(links.size());
  for (const ShareLink& link : links) {
    rows.push_back({link.Id, orDash(clip(link.Label, 32)), std::to_string(link.Uses), yesNo(link.SingleUse),
                    fmtTime(link.ExpiresAt), link.state(now)});
  }
  // Column 5, counted from zero, is STATE: a column added before it must move this index too.
  table(app.out, {"ID", "LABEL", "USES", "SINGLE-USE", "EXPIRES", "STATE"}, rows,
        colouredColumn(app.platform, 5, credentialStateColour));
}

void linkCreate(App& app, const Parsed<LinkRequest>& line) {
  const std::string site = sitePath(line.operands[0]);
  // Built before the request is sent, so that a bad --expires ends the command with no link
  // created.
  const OrderedJson body = linkBody(line.options, app.platform.now());
  // Kept as text so that --json can print the answer itself; it is decoded only for the list of
  // fields.
  const std::string answer = app.client().send("POST", site + "/links", body);
  if (app.globals.jsonOut) return printJSON(app.out, answer);
  const auto created = decode<ShareLinkResponse>(answer);
  const ShareLink& link = created.Link;
  fields(app.out, {{"id", link.Id},
                   {"label", orDash(link.Label)},
                   {"expiresAt", fmtTime(link.ExpiresAt)},
                   {"singleUse", yesNo(link.SingleUse)}});
  // The only place the URL, a credential, is ever shown.
  app.out << "\n" << lineSafe(created.Url) << "\n";
}

// The operands come in the order linkRmCommand declares them: the slug, then the id.
void linkRm(App& app, const Args& args) { revokeUnderSite(app, args[0], args[1], "links", "link id"); }

constinit const Command linkListCommand = {
    .words = {"link", "list"},
    .aliases = {"ls"},
    .section = "access",
    .usage = {{"link list <slug>", "every share link (never their URLs)"}},
    .operands = {Operand::Slug},
    .handler = handle<linkList>,
};

constexpr FlagSpec linkCreateFlags[] = {
    flag<&LinkRequest::label>("label", "who it is for — it lands in the audit log as the subject"),
    flag<&LinkRequest::expires>("expires", "time",
                                "when it stops working: 2026-08-15, 30d (open-ended still gets a 90-day signature)"),
    flag<&LinkRequest::singleUse>("single-use", "burn the link on first use"),
};

constinit const Command linkCreateCommand = {
    .words = {"link", "create"},
    .aliases = {"add"},
    .section = "access",
    .usage = {{"link create <slug> [--label …] [--expires …] [--single-use]", ""}},
    .flags = linkCreateFlags,
    .operands = {Operand::Slug},
    .handler = handle<linkCreate>,
};

constinit const Command linkRmCommand = {
    .words = {"link", "rm"},
    .aliases = {"revoke"},
    .section = "access",
    .usage = {{"link rm <slug> <id>", "revoke one"}},
    .operands = {Operand::Slug, Operand::Id},
    .refusesFlags = true,
    .handler = handle<linkRm>,
};

}  // namespace quarnel
