/*
 * Starts and ends helper programs and finds them ports and paths. A typical order is
 * requireProgram for the path, freePort for a port, a Process to run it, then waitForListener
 * before the first connection. A Process holds its child's pid until the child has been waited
 * for, after which the pid is -1.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quarnel::testing {

Process::Process(const std::vector<std::string>& argv, const std::string& logPath) : Process(argv, logPath, {}) {}

// execv does not search the PATH, so argv[0] must be a path, such as requireProgram returns. The
// death signal is tied to the thread that forks, so the child also gets it when that thread ends.
Process::Process(const std::vector<std::string>& argv, const std::string& logPath, const std::vector<int>& closed) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test process that dies leaves no server behind
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    // Closing comes last: a descriptor closed earlier would be the lowest free number, and the
    // next open would take it again.
    for (const int fd : closed) close(fd);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execv(words[0], words.data());
    _exit(127);
  }
}

// The guard matters because kill treats 0 and -1 as whole groups of processes. A child that
// already exited by itself still yields its own exit code, and resetting `pid` keeps a later call
// from signalling a reused number.
int endChild(pid_t& pid, int signal) {
  if (pid <= 0) return -1;
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Process::stop(int signal) { return endChild(pid_, signal); }

// Checks the child before the deadline, so even a zero limit notices one that has ended. Once the
// exit has been collected, here or by stop(), further calls return nothing.
std::optional<int> Process::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed so that the caller's program can bind the port.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(s);
  if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

bool waitForListener(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const sockaddr_in address = loopback(port);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
    // another.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const bool accepted = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(s);
    if (accepted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string requireProgram(const std::string& program, const std::string& package) {
  const char* path = std::getenv("PATH");
  // With the PATH unset, the list starts with an empty entry, which the loop skips.
  std::istringstream directories(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / program;
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw std::runtime_error(program + " is not installed: install the Debian package " + package +
                           " (scripts/e2e-packages installs every package these tests need)");
}

}  // namespace quarnel::testing
