// Change-request tickets that reviewers raise from a site's review widget, with the page edits
// they attached.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record_shape.h"
#include "timestamp.h"

namespace quarnel {

/// One edit of a page attached to a ticket; absent texts read as empty.
struct PageEdit {
  std::string Selector;
  std::string Kind;
  std::string Name;
  std::string Before;
  std::string After;
  std::optional<Timestamp> Ts;

  static const RecordShape<PageEdit>& shape();
};

/// One change request as the admin API returns it; absent texts read as empty, absent edits as none.
struct Ticket {
  std::string Id;
  std::string Site;
  std::string Title;
  std::string Body;
  std::string Subject;
  std::string Method;
  std::string Url;
  std::string Selector;
  std::vector<PageEdit> Edits;
  std::string Status;
  std::string Source;
  std::optional<Timestamp> CreatedAt;
  std::optional<Timestamp> UpdatedAt;

  static const RecordShape<Ticket>& shape();
};

/// The members of a ticket that the ticket list shows; its edits only counted.
const MemberSelection& ticketListMembers();

}  // namespace quarnel
