// --jq: a jq expression, compiled once per run with jq's own library (libjq), that every JSON output of
// the run goes through in place of being printed. The one user of libjq.
// The expression rides on the output stream itself (`JqOutput`), so that printJSON, printValue and the
// NDJSON lines of --follow, the roads every --json output takes, filter without any command knowing.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct jq_state;

namespace quarnel {

/// The expression failed on a value, or the value was not JSON. Not a Failure, so that no command
/// takes it for a failed request to retry or a check that failed: run() prints it and exits 2, and
/// what was printed before it stays printed.
class JqError : public std::runtime_error {
 public:
  explicit JqError(const std::string& message) : std::runtime_error(message) {}
};

/// A compiled jq expression and how its results are printed: each on a line of its own, strings raw
/// (cleaned by cleanBlock on a terminal, unchanged into a pipe or file), everything else as compact
/// JSON with the characters a terminal must not be given raw written as \u escapes, as every --json
/// output writes them.
class JqFilter {
 public:
  /// Compiles `expression`. Throws UsageError with libjq's messages when it does not compile.
  JqFilter(const std::string& expression, bool toTerminal);
  ~JqFilter();
  JqFilter(const JqFilter&) = delete;
  JqFilter& operator=(const JqFilter&) = delete;

  /// Runs the expression on the JSON text `json` and writes each result to `out`. Throws JqError
  /// when `json` is not one JSON value or the expression fails on it, the results before it written.
  void run(std::ostream& out, std::string_view json);

 private:
  jq_state* jq_;
  bool toTerminal_;
};

/// While it lives, the JSON outputs written to `out` go through the expression of --jq: an empty
/// expression leaves them alone. Throws UsageError when the expression does not compile.
class JqOutput {
 public:
  JqOutput(std::ostream& out, const std::string& expression, bool toTerminal);
  ~JqOutput();
  JqOutput(const JqOutput&) = delete;
  JqOutput& operator=(const JqOutput&) = delete;

 private:
  std::ostream& out_;
  std::unique_ptr<JqFilter> filter_;
};

/// The filter a JqOutput set on `out`, or null.
JqFilter* jqFilterOf(std::ostream& out);

}  // namespace quarnel
