/*
 * Turns QUARNEL_ macros into C string constants, so each must expand to a string when this is
 * compiled.
 */
#include "support/build_paths.h"

namespace quarnel::testing::built {

const char* const quarnelBinary = QUARNEL_BINARY;
const char* const sandboxBinary = QUARNEL_SANDBOX_BINARY;
const char* const sandboxSeed = QUARNEL_SANDBOX_SEED;
const char* const generatedDir = QUARNEL_GENERATED_DIR;
const char* const readme = QUARNEL_README;

}  // namespace quarnel::testing::built
