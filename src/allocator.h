// The allocator settings of a run and the huge-page choice for large answers. They belong together:
// the huge pages stay in use only because tuneAllocator keeps freed memory on the heap. The program,
// the tests and the fuzz targets all call tuneAllocator, so that every one runs the program's
// allocation path.
#pragma once

#include <cstddef>

namespace quarnel {

/// Keeps large buffers on the heap instead of mapping and unmapping each. Call once, before the run.
void tuneAllocator();

/// Asks the kernel to back the next `bytes` of heap with huge pages where it offers them on request.
void preferHugePages(size_t bytes);

}  // namespace quarnel
