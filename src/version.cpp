#include "version.h"

namespace quarnel {

// QUARNEL_VERSION is the project version of CMakeLists.txt, given to this file alone so that a new
// version recompiles one file.
const char* const clientVersion = QUARNEL_VERSION;
const char* const userAgent = "quarnel-cli/" QUARNEL_VERSION;

}  // namespace quarnel
