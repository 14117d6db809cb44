// One run of the program: the command context handed to every handler, and the entry point.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "flags.h"
#include "platform.h"
#include "version.h"

namespace quarnel {

class Client;

/// The command context of one run.
class App {
 public:
  App(Globals globals, std::ostream& out, std::ostream& err, const Platform& platform);
  ~App();

  const Globals globals;
  std::ostream& out;
  std::ostream& err;
  const Platform& platform;

  /// The admin API client, resolved and built on the first call and kept for the run.
  Client& client();

 private:
  std::unique_ptr<Client> client_;
};

/// Runs one command line (without the program name) and returns the exit code 0-3. The first form is
/// the program's: it opens /dev/null on a standard descriptor the process was started without, reads
/// the process's environment and terminals, and `err` is its standard error.
int run(const Args& args, std::ostream& out, std::ostream& err);
int run(const Args& args, std::ostream& out, std::ostream& err, const Platform& platform);

/// The usage text, exactly as `quarnel help` prints it: the usage lines of the declarations in the
/// routing table's order under their sections, then the global flags. The manual page is made from it.
std::string usageText();

}  // namespace quarnel
