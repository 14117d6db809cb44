/*
 * Ties the JSON member names of a share link, and of the answer to its creation, to struct fields,
 * and derives a link's state from its record. Each shape is built once, on first use.
 */
#include "link_records.h"

#include "json.h"

namespace quarnel {

const RecordShape<ShareLink>& ShareLink::shape() {
  static const auto s = RecordShape<ShareLink>()
                            .field("id", &ShareLink::Id)
                            .field("label", &ShareLink::Label)
                            .field("createdAt", &ShareLink::CreatedAt)
                            .field("expiresAt", &ShareLink::ExpiresAt)
                            .field("singleUse", &ShareLink::SingleUse)
                            .field("uses", &ShareLink::Uses)
                            .field("revoked", &ShareLink::Revoked);
  return s;
}

std::string ShareLink::state(Timestamp now) const {
  if (Revoked) return "revoked";
  // A link without an expiry never expires, and one whose expiry equals `now` has not expired yet.
  if (ExpiresAt && *ExpiresAt < now) return "expired";
  // Uses end only a single-use link: with Uses 3 and SingleUse false it is still usable.
  if (SingleUse && Uses > 0) return "used";
  return "usable";
}

const RecordShape<ShareLinkResponse>& ShareLinkResponse::shape() {
  static const auto s =
      RecordShape<ShareLinkResponse>().field("link", &ShareLinkResponse::Link).field("url", &ShareLinkResponse::Url);
  return s;
}

}  // namespace quarnel
