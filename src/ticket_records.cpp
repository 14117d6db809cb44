/*
 * Builds the tables that pair JSON member names with the fields of tickets and page edits. Each
 * table is a function-local static, built on the first call and handed out by reference, and the
 * selection for the ticket list is derived from the ticket table.
 */
#include "ticket_records.h"

#include "json.h"

namespace quarnel {

const RecordShape<PageEdit>& PageEdit::shape() {
  // The strings are the JSON names, so renaming a C++ field leaves the wire format alone.
  static const auto s = RecordShape<PageEdit>()
                            .field("selector", &PageEdit::Selector)
                            .field("kind", &PageEdit::Kind)
                            .field("name", &PageEdit::Name)
                            .field("before", &PageEdit::Before)
                            .field("after", &PageEdit::After)
                            .field("ts", &PageEdit::Ts);
  return s;
}

const RecordShape<Ticket>& Ticket::shape() {
  static const auto s = RecordShape<Ticket>()
                            .field("id", &Ticket::Id)
                            .field("site", &Ticket::Site)
                            .field("title", &Ticket::Title)
                            .field("body", &Ticket::Body)
                            .field("subject", &Ticket::Subject)
                            .field("method", &Ticket::Method)
                            .field("url", &Ticket::Url)
                            .field("selector", &Ticket::Selector)
                            .field("edits", &Ticket::Edits)
                            .field("status", &Ticket::Status)
                            .field("source", &Ticket::Source)
                            .field("createdAt", &Ticket::CreatedAt)
                            .field("updatedAt", &Ticket::UpdatedAt);
  return s;
}

const MemberSelection& ticketListMembers() {
  // The rows of ticketList read these seven members, "edits" for its count alone; a new column
  // there needs its member here too.
  static const MemberSelection shown =
      Ticket::shape().select({"id", "status", "title", "subject", "url", "updatedAt"}, {"edits"});
  return shown;
}

}  // namespace quarnel
