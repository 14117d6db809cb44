#include "commands.h"
#include "errors.h"

namespace quarnel {

void audit(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
