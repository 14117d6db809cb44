/*
 * Maps a PIN's JSON members to its fields and decides, for a given moment, whether the PIN still
 * works.
 */
#include "pin_records.h"

#include "json.h"

namespace quarnel {

const RecordShape<Pin>& Pin::shape() {
  static const auto s = RecordShape<Pin>()
                            .field("code", &Pin::Code)
                            .field("label", &Pin::Label)
                            .field("createdAt", &Pin::CreatedAt)
                            .field("expiresAt", &Pin::ExpiresAt)
                            .field("maxUses", &Pin::MaxUses)
                            .field("uses", &Pin::Uses)
                            .field("revoked", &Pin::Revoked);
  return s;
}

std::string Pin::state(Timestamp now) const {
  if (Revoked) return "revoked";
  // The comparison is strict: a PIN whose expiry equals `now` still passes this step, and one
  // without an expiry skips it.
  if (ExpiresAt && *ExpiresAt < now) return "expired";
  if (MaxUses && Uses >= *MaxUses) return "spent";
  return "usable";
}

}  // namespace quarnel
