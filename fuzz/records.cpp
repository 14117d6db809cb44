// Every record decoder on any answer body; the first byte chooses the record. Decoding either fails
// as the client reports it or gives a record whose summaries can be computed; checking an answer
// (as --json does) fails exactly when decoding it fails, with the same message; and where checking
// reads the answer whole, so that its strings are not checked again when it is laid out, the layout is
// the same as that of the fully checked road. A listing, which reads only the members its table shows,
// fails exactly where decoding the list whole fails, with the same message. The texts that website visitors write
// decode to well-formed UTF-8 whatever their escapes (a surrogate without its partner is U+FFFD), and the layout of an
// answer that checks holds nothing that drives a terminal.
#include <optional>
#include <sstream>

#include "client.h"
#include "link_records.h"
#include "log_commands.h"
#include "log_records.h"
#include "pin_records.h"
#include "probes.h"
#include "render.h"
#include "site_records.h"
#include "stats_records.h"
#include "support.h"
#include "ticket_records.h"

using namespace quarnel;

namespace {

// The outcome of `read`: "ok", or the message of its failure.
template <class F>
std::string outcome(F&& read) {
  try {
    read();
    return "ok";
  } catch (const DecodeError& e) {
    return e.what();
  }
}

// What printJSON writes of `answer`, or nothing where it refuses the layout as too large.
std::optional<std::string> printed(const JSONAnswer& answer) {
  std::ostringstream out;
  try {
    printJSON(out, answer);
  } catch (const Failure&) {
    return std::nullopt;
  }
  return out.str();
}

void summarise(const Site& site) {
  site.ways();
  site.ssoLine();
  site.state(fuzz::fixedNow());
  site.upstreamURL();
}

void summarise(const std::vector<Site>& sites) {
  for (const Site& site : sites) summarise(site);
}

void summarise(const std::vector<Pin>& pins) {
  for (const Pin& pin : pins) pin.state(fuzz::fixedNow());
}

void summarise(const std::vector<ShareLink>& links) {
  for (const ShareLink& link : links) link.state(fuzz::fixedNow());
}

void requireWellFormed(std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts)
    fuzz::require(fuzz::validUTF8(*text), "a visitor's text decoded to invalid UTF-8");
}

void summarise(const Ticket& ticket) {
  requireWellFormed({&ticket.Title, &ticket.Body, &ticket.Subject, &ticket.Url, &ticket.Selector});
  for (const PageEdit& edit : ticket.Edits) requireWellFormed({&edit.Selector, &edit.Name, &edit.Before, &edit.After});
}

void summarise(const std::vector<Ticket>& tickets) {
  for (const Ticket& ticket : tickets) summarise(ticket);
}

void summarise(const std::vector<AuditEntry>& entries) {
  for (const AuditEntry& entry : entries) requireWellFormed({&entry.Subject, &entry.UserAgent, &entry.Detail});
}

void summarise(const std::vector<RequestEntry>& entries) {
  for (const RequestEntry& entry : entries) {
    requireWellFormed({&entry.Path, &entry.Query, &entry.UserAgent, &entry.Referer, &entry.Subject});
  }
}

template <class T>
void summarise(const T&) {}

// A listing's reading of a list of T, which reads only the members `shown` names, against decoding the
// list whole: it fails exactly where that fails, with the same message, and gives as many records.
template <class T>
void decodeListed(std::string_view body, const MemberSelection& shown) {
  std::vector<T> whole;
  const std::string decoding = outcome([&] { decodeInto(body, whole); });
  size_t listed = 0;
  const std::string listing = outcome([&] {
    decodeEach<T>(
        body, shown, [&](const T&) { ++listed; }, [&] { listed = 0; });
  });
  fuzz::require(listing == decoding, "a listing and decoding whole disagree");
  if (decoding == "ok") fuzz::require(listed == whole.size(), "a listing read another number of records");
}

template <class T>
void decodeOne(std::string_view body) {
  T decoded{};
  const std::string decoding = outcome([&] { decodeInto(body, decoded); });
  JsonChecks checks;
  const std::string checking = outcome([&] { checks = checkDecodes<T>(body); });
  fuzz::require(decoding == checking, "checking and decoding disagree");
  if (checks.lexed == Lexed::yes) {
    fuzz::require(printed({std::string(body), {Lexed::yes, std::nullopt}}) == printed({std::string(body)}),
                  "an answer read whole by the cursor is laid out otherwise without its string checks");
  }
  if (checking == "ok") {
    const std::optional<std::string> out = printed({std::string(body), checks});
    fuzz::require(!out || fuzz::terminalSafe(*out, true), "the layout of a checked answer can drive a terminal");
  }
  if (decoding == "ok") summarise(decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body = fuzz::textOf(data + 1, size - 1);
  using Reader = void (*)(std::string_view);
  static constexpr Reader readers[] = {
      decodeOne<Site>,
      decodeOne<std::vector<Site>>,
      decodeOne<std::vector<Pin>>,
      decodeOne<Pin>,
      decodeOne<std::vector<ShareLink>>,
      decodeOne<ShareLinkResponse>,
      decodeOne<std::vector<Ticket>>,
      decodeOne<Ticket>,
      decodeOne<std::vector<AuditEntry>>,
      decodeOne<std::vector<RequestEntry>>,
      decodeOne<StatsResponse>,
      decodeOne<CohortsResponse>,
      decodeOne<Health>,
  };
  readers[data[0] % std::size(readers)](body);
  switch (data[0] % std::size(readers)) {
    case 1: decodeListed<Site>(body, siteListMembers()); break;
    case 6: decodeListed<Ticket>(body, ticketListMembers()); break;
    case 8: decodeListed<AuditEntry>(body, auditListMembers()); break;
    case 9: decodeListed<RequestEntry>(body, requestListMembers()); break;
    default: break;
  }
  return 0;
}
