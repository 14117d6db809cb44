// The context of one run that every command handler is given: the global flags, the output streams,
// the platform, the command table and the admin API client.
#pragma once

#include <iosfwd>
#include <memory>
#include <span>

#include "command.h"
#include "flags.h"
#include "platform.h"

namespace quarnel {

class Client;

/// The command context of one run.
class App {
 public:
  App(Globals globals, std::ostream& out, std::ostream& err, const Platform& platform,
      std::span<const Command* const> commands);
  ~App();

  const Globals globals;
  std::ostream& out;
  std::ostream& err;
  const Platform& platform;
  /// Every command the run knows, for the commands that list or complete the others.
  const std::span<const Command* const> commands;

  /// The admin API client, resolved and built on the first call and kept for the run.
  Client& client();

 private:
  std::unique_ptr<Client> client_;
};

}  // namespace quarnel
