#include "allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace quarnel {

void tuneAllocator() {
  // A run is short and its large buffers (answers, records, tables) come and go: keep them all on the
  // heap, where freed memory is reused, rather than mapping and unmapping each, which pages it in anew.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// Transparent huge pages in "madvise" mode: touching a fresh 4 KiB page costs a page fault, which on
// virtual machines takes 10 to 30 µs, so holding a large answer and the records made from it would
// otherwise cost more than receiving it. The block is taken from the top of the heap and given back at
// once; with the thresholds of tuneAllocator it stays there and the next allocations reuse it.
void preferHugePages(size_t bytes) {
  constexpr uintptr_t hugePage = 2 << 20;
  void* block = std::malloc(bytes);
  if (!block) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(hugePage - 1);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is rounded to a page, which only an integer can be
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace quarnel
