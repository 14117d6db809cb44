/*
 * Lists, creates and revokes the PINs of a site from the command line. The list and create
 * handlers turn the slug into the site's path, call the admin API beneath it and print either JSON
 * or text; revoking is handed to a helper shared under the site path. The Command constants at the
 * end tie the typed words to a handler, and the flag table fills the PinRequest from which pinBody
 * builds the request.
 */
#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "errors.h"
#include "flags.h"
#include "pin_records.h"
#include "render.h"
#include "site_records.h"
#include "sites.h"
#include "terminal.h"
#include "text.h"

namespace quarnel {

namespace {

// Whether `code`, upper-cased, holds one of O 0 I 1 S 5, which the generated alphabet leaves out
// because they are mistaken for each other when read aloud. Dotless ı and long ſ upper-case to I and S.
bool hasAmbiguousCharacter(std::string_view code) {
  size_t pos = 0;
  while (pos < code.size()) {
    const long cp = decodeUTF8(code, pos);
    if (cp == 0x131 || cp == 0x17F) return true;
    // The range test must come before the cast: cut to a char, U+0153 would become 0x53, which is
    // "S", and be reported by mistake.
    if (cp >= 0 && cp < 0x80 && std::string_view("oOiIsS015").find(static_cast<char>(cp)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The flags of a PIN creation.
struct PinRequest {
  std::string label;
  std::string expires;
  int64_t maxUses = 0;
  std::string code;
};

// The creation body for `request`; a bad --expires is a UsageError.
OrderedJson pinBody(const PinRequest& request, Timestamp now) {
  OrderedJson body = OrderedJson::object();
  // Options left empty or at 0 add no member to the body, so `--max-uses 0` sends no limit at all,
  // which is how unlimited is expressed.
  if (!request.label.empty()) body["label"] = request.label;
  if (!request.expires.empty()) body["expiresAt"] = parseExpires(request.expires, now);
  if (request.maxUses > 0) body["maxUses"] = request.maxUses;
  if (!request.code.empty()) body["code"] = request.code;
  return body;
}

}  // namespace

void pinList(App& app, const Args& args) {
  const std::string site = sitePath(args[0]);
  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<Pin>>(site + "/pins"));
  std::vector<Pin> pins;
  app.client().getJSON(site + "/pins", pins);
  // The clock is read once for the whole table, so PINs that share an expiry are judged at the
  // same moment.
  const Timestamp now = app.platform.now();
  std::vector<Row> rows;
  rows.reserve(pins.size());
  for (const Pin& pin : pins) {
    rows.push_back({pin.Code, orDash(clip(pin.Label, 32)), std::to_string(pin.Uses),
                    pin.MaxUses ? std::to_string(*pin.MaxUses) : "-", fmtTime(pin.ExpiresAt), pin.state(now)});
  }
  // Column 5, counted from zero, is STATE; moving a column means changing this index together with
  // the order of the rows above.
  table(app.out, {"CODE", "LABEL", "USES", "MAX", "EXPIRES", "STATE"}, rows,
        colouredColumn(app.platform, 5, credentialStateColour));
}

void pinCreate(App& app, const Parsed<PinRequest>& line) {
  const PinRequest& request = line.options;
  const std::string site = sitePath(line.operands[0]);
  // Built before the note below, so a bad --expires ends the command with nothing printed or sent.
  const OrderedJson body = pinBody(request, app.platform.now());
  // Only a note: the PIN is still created. Without --code the string is empty and the test finds
  // nothing.
  if (hasAmbiguousCharacter(request.code)) {
    app.err << fmt::format(
        "note: {} contains a character pair the generated alphabet avoids (O/0, I/1, S/5) — it will be read "
        "aloud on a phone\n",
        quote(request.code));
  }
  const std::string answer = app.client().send("POST", site + "/pins", body);
  if (app.globals.jsonOut) return printJSON(app.out, answer);
  const Pin pin = decode<Pin>(answer);
  // Printed from the answer, since a generated code is not in the request.
  fields(app.out, {{"code", pin.Code}, {"label", orDash(pin.Label)}, {"expiresAt", fmtTime(pin.ExpiresAt)}});
}

void pinRevoke(App& app, const Args& args) { revokeUnderSite(app, args[0], args[1], "pins", "PIN code"); }

constinit const Command pinListCommand = {
    .words = {"pin", "list"},
    .aliases = {"ls"},
    .section = "access",
    .usage = {{"pin list <slug>", "every PIN, with why it does or does not work"}},
    .operands = {Operand::Slug},
    .handler = handle<pinList>,
};

constexpr FlagSpec pinCreateFlags[] = {
    flag<&PinRequest::label>("label", "who this code is for — it lands in the audit log as the subject"),
    flag<&PinRequest::expires>("expires", "time", "when it stops working: 2026-09-01, 30d"),
    flag<&PinRequest::maxUses>("max-uses", "how many times it may be used (0 = unlimited)"),
    flag<&PinRequest::code>("code", "use this exact code instead of a generated one"),
};

constinit const Command pinCreateCommand = {
    .words = {"pin", "create"},
    .aliases = {"add"},
    .section = "access",
    .usage = {{"pin create <slug> [--label …] [--expires …] [--max-uses N] [--code …]", ""}},
    .flags = pinCreateFlags,
    .operands = {Operand::Slug},
    .handler = handle<pinCreate>,
};

constinit const Command pinRevokeCommand = {
    .words = {"pin", "revoke"},
    .aliases = {"rm"},
    .section = "access",
    .usage = {{"pin revoke <slug> <code>", "close the door, keep the audit record"}},
    .operands = {Operand::Slug, Operand::Id},
    .refusesFlags = true,
    .handler = handle<pinRevoke>,
};

}  // namespace quarnel
