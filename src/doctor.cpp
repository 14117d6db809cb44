#include "commands.h"
#include "errors.h"

namespace quarnel {

void doctor(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
