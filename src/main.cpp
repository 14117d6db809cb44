#include <iostream>

#include "app.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return quarnel::run(quarnel::Args(argv + 1, argv + argc), std::cout, std::cerr);
}
