#include "commands.h"
#include "errors.h"

namespace quarnel {

void linkList(App&, const Args&) { throw Failure("not implemented yet"); }
void linkCreate(App&, const Args&) { throw Failure("not implemented yet"); }
void linkRm(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
