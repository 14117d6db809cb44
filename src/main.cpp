#include <malloc.h>

#include <iostream>

#include "app.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // A run is short and its large buffers (answers, records, tables) come and go: keep them all on the
  // heap, where freed memory is reused, rather than mapping and unmapping each, which pages it in anew.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return quarnel::run(quarnel::Args(argv + 1, argv + argc), std::cout, std::cerr);
}
