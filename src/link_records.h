// Share links: signed URLs that let their holder through a site's gate. The instance keeps a record
// of each link; the URL itself is shown once, when the link is made.
#pragma once

#include <optional>
#include <string>

#include "record_shape.h"
#include "timestamp.h"

namespace quarnel {

/// One share link's record as the admin API returns it; it never holds the URL.
struct ShareLink {
  std::string Id;
  std::string Label;
  std::optional<Timestamp> CreatedAt;
  std::optional<Timestamp> ExpiresAt;
  bool SingleUse = false;
  int64_t Uses = 0;
  bool Revoked = false;

  static const RecordShape<ShareLink>& shape();

  /// "revoked", "expired", "used" or "usable" at `now`, the first that holds in that order.
  std::string state(Timestamp now) const;
};

/// The answer to a link creation: the record and the signed URL to hand out.
struct ShareLinkResponse {
  ShareLink Link;
  std::string Url;

  static const RecordShape<ShareLinkResponse>& shape();
};

}  // namespace quarnel
