// The tests allocate as the program does: the same allocator settings, made before any test runs.
#include "allocator.h"

namespace {

const bool tuned = (quarnel::tuneAllocator(), true);

}  // namespace
