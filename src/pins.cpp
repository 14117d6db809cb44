#include "pins.h"

#include "commands.h"
#include "errors.h"

namespace quarnel {

const Schema<Pin>& Pin::schema() {
  static const auto s = Schema<Pin>()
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
  if (ExpiresAt && *ExpiresAt < now) return "expired";
  if (MaxUses && Uses >= *MaxUses) return "spent";
  return "usable";
}

void pinList(App&, const Args&) { throw Failure("not implemented yet"); }
void pinCreate(App&, const Args&) { throw Failure("not implemented yet"); }
void pinRevoke(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
