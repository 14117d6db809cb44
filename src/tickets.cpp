#include "commands.h"
#include "errors.h"

namespace quarnel {

void ticketList(App&, const Args&) { throw Failure("not implemented yet"); }
void ticketShow(App&, const Args&) { throw Failure("not implemented yet"); }
void ticketPatch(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
