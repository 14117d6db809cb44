/*
 * Runs the program in two ways: Cli::run calls quarnel::run inside the test process, and runBinary
 * forks and executes the built binary. The in-process way replaces the outside world through a
 * Platform, with its environment, clock, sleep and standard input all fed from the fixture's
 * fields. Tests set those fields before calling run, which copies or points to them for that one
 * command.
 */
#include "support/cli.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/build_paths.h"

#include "platform.h"
#include "quarnel.h"

namespace quarnel::testing {

Cli::Cli() : now(fromCivil(2026, 6, 1, 12, 0, 0)) {
  char pattern[] = "/tmp/quarnel-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  env["HOME"] = dir_;
  env["QUARNEL_CONFIG"] = dir_ + "/config.json";
}

Cli::~Cli() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The lambdas hold copies of the environment and the start time. `paused` is shared between the
// clock and the sleep, so a pause shows up in the next time read. It starts at zero in each run,
// while the list in `pauses` keeps growing over several runs.
RunResult Cli::run(const std::vector<std::string>& args) const {
  const auto environment = env;
  const Timestamp start = now;
  const auto paused = std::make_shared<std::chrono::milliseconds>(0);
  const auto began = std::chrono::steady_clock::now();
  const bool runs = clockRuns;
  Platform platform{[environment](const std::string& name) {
                      const auto it = environment.find(name);
                      // An unset variable and an empty one look the same to the program.
                      return it == environment.end() ? std::string() : it->second;
                    },
                    [start, paused, began, runs] {
                      std::chrono::nanoseconds moved = *paused;
                      if (runs) moved += std::chrono::steady_clock::now() - began;
                      // Carries overflowing nanoseconds into the seconds. From .600000000, a move
                      // of 1.7 s gives 1300000000 nanoseconds here, so the time advances by 1 + 1
                      // seconds and ends at .300000000.
                      const int64_t nanos = start.nanos + moved.count() % 1000000000;
                      return Timestamp{start.seconds + moved.count() / 1000000000 + nanos / 1000000000,
                                       static_cast<int32_t>(nanos % 1000000000)};
                    },
                    connectTo};
  platform.sleep = [paused, log = pauses](std::chrono::milliseconds pause) {
    *paused += pause;
    log->push_back(pause);
  };
  platform.stdoutIsTerminal = stdoutIsTerminal;
  platform.stderrIsTerminal = stderrIsTerminal;
  platform.requestTimeLimit = requestTimeLimit;
  platform.systemCAFile = systemCAFile;
  platform.systemCADirectory = systemCADirectory;
  std::istringstream in(input);
  platform.in = &in;
  platform.stdinIsTerminal = stdinIsTerminal;
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.code = quarnel::run(args, out, err, platform);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

RunResult runBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  char pattern[] = "/tmp/quarnel-run-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const std::string dir = pattern;
  const std::string outPath = dir + "/out";
  const std::string errPath = dir + "/err";
  // Output goes to files, so the child cannot block on a full pipe while the parent waits.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // These are added to the inherited environment and replace variables of the same name.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(testing::built::quarnelBinary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(testing::built::quarnelBinary, argv.data());
    // Reached only when execv fails. _exit skips static destructors, which in this copy of the
    // process could delete directories the parent still uses.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

}  // namespace quarnel::testing
