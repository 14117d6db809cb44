/*
 * Hands the arguments, without the program name, to run, whose result becomes the exit status.
 */
#include <iostream>

#include "allocator.h"
#include "quarnel.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  quarnel::tuneAllocator();
  return quarnel::run(quarnel::Args(argv + 1, argv + argc), std::cout, std::cerr);
}
