/*
 * Forks and executes the built sandbox with its standard output on a pipe, then reads its address
 * from the first line it prints. The constructor returns only after that line has been parsed, so
 * a test can connect at once. Stopping goes through endChild with the process id kept from the
 * fork.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/build_paths.h"
#include "support/processes.h"

namespace quarnel::testing {
namespace {

// The 60 seconds run anew for each byte. A time-out or end of file returns what has come so far,
// perhaps nothing.
std::string firstLine(int fd) {
  std::string line;
  char c = 0;
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, 60000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

Sandbox::Sandbox(std::vector<std::string> extra) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test process that dies leaves no sandbox behind
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    std::vector<std::string> words = {testing::built::sandboxBinary, "--port",  "0",         "--seed",
                                      testing::built::sandboxSeed,   "--token", sandboxToken};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(testing::built::sandboxBinary, argv.data());
    _exit(127);
  }
  // With this copy of the write end open, a child that dies silently would give no end of file,
  // and firstLine would wait out its limit.
  close(out[1]);
  const std::string line = firstLine(out[0]);
  close(out[0]);
  const std::string lead = "quarnel-sandbox listening on ";
  if (line.rfind(lead, 0) != 0) {
    // A constructor that throws gets no destructor call, so the child is ended here.
    stop(SIGKILL);
    throw std::runtime_error("the sandbox printed " + line);
  }
  url_ = line.substr(lead.size(), line.find(' ', lead.size()) - lead.size());
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

int Sandbox::stop(int signal) { return endChild(pid_, signal); }

}  // namespace quarnel::testing
