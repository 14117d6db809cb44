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
/// the program's: it reads the process's environment and terminals, and `err` is its standard error.
int run(const Args& args, std::ostream& out, std::ostream& err);
int run(const Args& args, std::ostream& out, std::ostream& err, const Platform& platform);

/// The usage text, exactly as `quarnel help` prints it. The manual page is made from it.
extern const char* const usageText;

/// One command line that the routing table accepts: its one or two words, its handler and the
/// declaration they come from.
struct Route {
  std::vector<std::string> words;
  Handler handler;
  const Command* command;
};

/// Every command line the routing table accepts, aliases included and hidden commands left out, in
/// the table's order.
std::vector<Route> routeList();

}  // namespace quarnel
