// Runs the built program on a pseudo-terminal, as a person at a terminal runs it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quarnel::testing {

/// How the built program runs on a pseudo-terminal.
struct TerminalSetting {
  /// The terminal's width; 0 leaves it untold, as some terminals do.
  unsigned short columns = 0;
  /// Once this text has appeared, `interrupt` is done to the program (its pseudo-terminal's master
  /// side and its process id).
  std::string interruptAt = {};
  std::function<void(int master, pid_t program)> interrupt = nullptr;
};

/// What the built program wrote to a pseudo-terminal that was its standard output and error, and
/// how it ended.
struct TerminalRun {
  std::string seen;
  /// As waitpid reports it.
  int status = 0;
};

/// Runs the built program with `args` and the variables `env` added to this process's environment
/// (less NO_COLOR and QUARNEL_DEBUG) on a pseudo-terminal, until it ends or writes nothing for ten
/// seconds; a program still running then is killed. A program to be interrupted is waited for until
/// it ends, however slowly it comes to `interruptAt` and then to its end on a busy machine, up to a
/// bound far beyond any of its waits (two minutes of silence).
TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const TerminalSetting& setting = {});

/// Types Ctrl-C on the terminal, as a person does: the terminal sends SIGINT and echoes "^C".
void typeControlC(int master, pid_t program);

}  // namespace quarnel::testing
