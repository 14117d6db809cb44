// Runs command lines in-process against a scratch configuration, a fixed clock and a chosen
// environment, and captures what they print.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timestamp.h"

namespace quarnel::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

class Cli {
 public:
  /// A scratch directory holding the configuration file; the clock stands at 2026-06-01T12:00:00Z.
  Cli();
  ~Cli();
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;

  /// The environment the program sees; QUARNEL_CONFIG and HOME point into the scratch directory.
  std::map<std::string, std::string> env;
  /// The time the program reads when the run starts.
  Timestamp now;
  /// Every pause the program has asked for, in order. A pause does not wait: it moves the run's clock
  /// on by its length.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  /// Whether the run's clock also moves with real time, so that a slow answer takes time.
  bool clockRuns = false;
  /// Transport routes such as "preview.example.test:443:127.0.0.1:PORT".
  std::vector<std::string> connectTo;
  /// Whether the program sees a terminal on standard output and standard error.
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  /// What the program reads on standard input, and whether it is a terminal.
  std::string input;
  bool stdinIsTerminal = false;
  /// The system's bundle and hashed directory of trusted authorities; empty keeps OpenSSL's defaults.
  std::string systemCAFile;
  std::string systemCADirectory;
  /// The longest any request may wait; unset keeps the program's own limits.
  std::optional<std::chrono::milliseconds> requestTimeLimit;

  /// The scratch directory, removed with the fixture.
  const std::string& dir() const { return dir_; }
  /// Where the program keeps its configuration file.
  std::string configPath() const { return env.at("QUARNEL_CONFIG"); }

  /// Runs one command line (without the program name).
  RunResult run(const std::vector<std::string>& args) const;

 private:
  std::string dir_;
};

/// The whole content of a file.
std::string readFile(const std::string& path);

/// Writes `text` to `path`.
void writeFile(const std::string& path, const std::string& text);

}  // namespace quarnel::testing

namespace quarnel::testing {

/// Runs the built program with `args` and the extra environment `env`, capturing what it prints.
RunResult runBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);

}  // namespace quarnel::testing
