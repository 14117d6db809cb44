// Programs that end-to-end tests run beside the one under test (the sandbox, nginx, a forward
// proxy): started on free loopback ports, their output kept in files, ended with their objects.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

/// A child process running `argv`, its standard output and error appended to `logPath`; sent
/// SIGTERM and waited for when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& logPath);
  /// As above, but started without the standard descriptors listed in `closed` (0, 1 or 2).
  Process(const std::vector<std::string>& argv, const std::string& logPath, const std::vector<int>& closed);
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Sends `signal` unless the process has ended, and waits for it; its exit code, or -1 when it did
  /// not exit normally.
  int stop(int signal = 15);

  /// Waits up to `limit` for the process to end by itself; its exit code (-1 when it did not exit
  /// normally), or nothing when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

/// Sends `signal` to the child `pid` unless it has ended (pid <= 0), waits for it and marks it ended;
/// its exit code, or -1 when it did not exit normally.
int endChild(pid_t& pid, int signal);

/// A TCP port of 127.0.0.1 that nothing listens on at the moment of asking.
int freePort();

/// Waits until something accepts connections on 127.0.0.1:`port`; false after `limit`.
bool waitForListener(int port, std::chrono::milliseconds limit = std::chrono::seconds(5));

/// The full path of `program` on the PATH or in /usr/sbin; throws std::runtime_error naming the
/// Debian package to install (scripts/e2e-packages installs them all) when it is missing.
std::string requireProgram(const std::string& program, const std::string& package);

}  // namespace quarnel::testing
