// The built quarnel-sandbox as a child process of a test: on a free port, seeded from the
// repository's seed, stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quarnel::testing {

/// The admin token every test sandbox accepts.
constexpr const char* sandboxToken = "e2e-token";

class Sandbox {
 public:
  /// Starts the sandbox with `extra` flags and waits until it says where it listens.
  explicit Sandbox(std::vector<std::string> extra = {});
  ~Sandbox() { stop(15); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// Sends `signal` and waits for the process; its exit code, or -1 when it did not exit normally.
  int stop(int signal);

  /// "<scheme>://127.0.0.1:<port>".
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
  int port_ = 0;
};

}  // namespace quarnel::testing
