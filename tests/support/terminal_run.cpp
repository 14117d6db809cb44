/*
 * Forks the built program onto a new pseudo-terminal and collects what it writes until the
 * terminal closes or stays silent too long. The setting's interrupt is called from that same
 * reading loop, at most once, and the child is reaped before the run is returned.
 */
#include "support/terminal_run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/build_paths.h"

namespace quarnel::testing {

TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const TerminalSetting& setting) {
  int master = -1;
  winsize size{};
  size.ws_col = setting.columns;
  size.ws_row = setting.columns == 0 ? 0 : 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    unsetenv("NO_COLOR");
    unsetenv("QUARNEL_DEBUG");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(built::quarnelBinary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(built::quarnelBinary, argv.data());
    _exit(127);
  }
  TerminalRun run;
  bool interrupted = false;
  bool quiet = false;
  char buffer[4096];
  // The limit applies to each silence, not to the whole run, since every poll starts it again.
  const int quietLimitMs = setting.interrupt ? 120000 : 10000;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, quietLimitMs) <= 0) {
      quiet = true;
      break;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended and closed the terminal
    run.seen.append(buffer, static_cast<size_t>(n));
    // The whole output is searched, because the awaited text may arrive split over two reads.
    if (setting.interrupt && !interrupted && run.seen.find(setting.interruptAt) != std::string::npos) {
      setting.interrupt(master, pid);
      interrupted = true;
    }
  }
  close(master);
  // Without the kill, waitpid could block forever on a program that ignores the closed terminal.
  if (quiet) kill(pid, SIGKILL);  // still running after its quiet limit
  waitpid(pid, &run.status, 0);
  return run;
}

// ASSERT_EQ returns from the function it stands in, which must therefore return void.
void typeControlC(int master, pid_t) {
  const char interrupt = '\x03';
  ASSERT_EQ(write(master, &interrupt, 1), 1);
}

}  // namespace quarnel::testing
