// What a run reads from the world around it, passed in so tests can hold it still.
#pragma once

#include <chrono>
#include <functional>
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
  /// Holds every request to at most this, whatever its own time limit (tests shorten the waits on
  /// an instance that never answers with it); unset in the real program.
  std::optional<std::chrono::milliseconds> requestTimeLimit = std::nullopt;
  /// Waits for `pause` without using the processor (tests move their clock instead of waiting).
  std::function<void(std::chrono::milliseconds pause)> sleep = nullptr;
};

/// The process environment and the system clock.
Platform systemPlatform();

}  // namespace quarnel
