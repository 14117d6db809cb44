// What a run reads from the world around it, passed in so tests can hold it still.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "timestamp.h"

namespace quarnel {

struct Platform {
  /// The value of an environment variable; empty when unset.
  std::function<std::string(const std::string&)> getenv;
  /// The current time.
  Clock now;
  /// Extra "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" routes for the HTTP transport (tests point
  /// public hostnames at a local server with them); empty in the real program.
  std::vector<std::string> connectTo;
  /// Whether standard output and standard error are terminals, where a person reads them.
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  /// Standard input, for a file given as "-" and an answer typed at the terminal; null for none.
  std::istream* in = nullptr;
  /// Whether standard input is a terminal, where a person can answer a question.
  bool stdinIsTerminal = false;
  /// The width in columns of the terminal on standard error, asked anew each time since a window can
  /// be resized; 0 when it is not known. Unset in tests that do not give one.
  std::function<size_t()> stderrColumns = nullptr;
  /// Whether the run is the process itself, writing its standard error to file descriptor 2, so that
  /// it may catch the signals that end it to leave the terminal clean first; false in-process tests.
  bool ownsProcess = false;
  /// Holds every request to at most this, whatever its own time limit (tests shorten the waits on
  /// an instance that never answers with it); unset in the real program.
  std::optional<std::chrono::milliseconds> requestTimeLimit = std::nullopt;
  /// Waits for `pause` without using the processor (tests move their clock instead of waiting).
  std::function<void(std::chrono::milliseconds pause)> sleep = nullptr;
  /// The system's bundle and hashed directory of trusted certificate authorities; empty for OpenSSL's
  /// defaults (tests point them at a private store).
  std::string systemCAFile{};
  std::string systemCADirectory{};
};

/// The process environment and the system clock.
Platform systemPlatform();

}  // namespace quarnel
