// Writes one of the files that the build installs beside the program, from the program's own
// sources: the manual page (made from the command declarations and README.md) or a shell's
// completion script.
// Usage: quarnel-generate man OUTPUT README | quarnel-generate bash|zsh|fish OUTPUT

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands.h"
#include "completion.h"
#include "errors.h"
#include "manpage.h"
#include "version.h"

namespace {

/// The whole text of the file at `path`; throws Failure when it cannot be read.
std::string contentsOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw quarnel::Failure(std::string("cannot read ") + path);
  return text.str();
}

/// The text of the file `what` names, from the arguments after it; empty when they do not fit it.
std::string generated(const std::string& what, int argc, char** argv) {
  if (what == "man" && argc == 4)
    return quarnel::manPage(quarnel::commandTable(), quarnel::clientVersion, contentsOf(argv[3]));
  if (what != "man" && argc == 3) return std::string(quarnel::completionScript(what));
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string text;
  try {
    text = generated(what, argc, argv);
  } catch (const quarnel::Failure& e) {
    std::cerr << "quarnel-generate: " << e.what() << "\n";
    return 1;
  }
  if (text.empty()) {
    std::cerr << "usage: quarnel-generate man OUTPUT README | quarnel-generate bash|zsh|fish OUTPUT\n";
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
