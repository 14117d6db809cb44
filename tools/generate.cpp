// Writes one of the files that the build installs beside the program, from the program's own
// sources: the manual page (made from the usage text) or a shell's completion script.
// Usage: quarnel-generate man|bash|zsh|fish OUTPUT

#include <fstream>
#include <iostream>
#include <string>

#include "completion.h"
#include "manpage.h"
#include "quarnel.h"
#include "version.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quarnel-generate man|bash|zsh|fish OUTPUT\n";
    return 1;
  }
  const std::string what = argv[1];
  const std::string text = what == "man" ? quarnel::manPage(quarnel::usageText(), quarnel::clientVersion)
                                         : std::string(quarnel::completionScript(what));
  if (text.empty()) {
    std::cerr << "quarnel-generate: nothing is called " << what << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "quarnel-generate: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
