// The program's top: one command line run from its words to its exit code, and the usage text of
// `help`. It alone knows the whole command table; every command and the units below it do not.
#pragma once

#include <iosfwd>
#include <string>

#include "command.h"
#include "platform.h"

namespace quarnel {

/// Runs one command line (without the program name) and returns the exit code 0-3. The first form is
/// the program's: it opens /dev/null on a standard descriptor the process was started without, reads
/// the process's environment and terminals, and `err` is its standard error.
int run(const Args& args, std::ostream& out, std::ostream& err);
int run(const Args& args, std::ostream& out, std::ostream& err, const Platform& platform);

/// The usage text, exactly as `quarnel help` prints it: the usage lines of the declarations in the
/// routing table's order under their sections, then the global flags. The manual page is made from it.
std::string usageText();

}  // namespace quarnel
