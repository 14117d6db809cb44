#include "commands.h"
#include "errors.h"

namespace quarnel {

void stats(App&, const Args&) { throw Failure("not implemented yet"); }

}  // namespace quarnel
