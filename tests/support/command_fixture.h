// The fixture of the command tests: the program run in-process against a scratch configuration and
// a local test instance, and one check for tables of usage errors.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/test_instance.h"

namespace quarnel::testing {

/// A command line that must end in a usage error, and the message after "quarnel: " where the
/// case states it exactly.
struct UsageCase {
  std::vector<std::string> args;
  std::optional<std::string> message;
};

/// A scratch configuration, the fixed clock of Cli, and a test instance that fails the test for
/// every scripted answer left unrequested.
class CommandTest : public ::testing::Test {
 protected:
  /// Runs `args` (without the program name) connected to the test instance with the token "tok".
  RunResult run(std::vector<std::string> args) const;

  /// Runs `args` through run(), expecting it to succeed and to send exactly one request; returns
  /// that request, or nothing when it did not (the test has then failed).
  std::optional<Recorded> runSendingOne(std::vector<std::string> args) const;

  /// Expects each case, run through run(), to be a usage error that sends nothing: exit code 1,
  /// nothing on standard output, one "quarnel: " message on standard error (continued only by
  /// indented lines) that is exactly the case's message where it gives one, and no request at the
  /// test instance.
  void expectUsageErrors(const std::vector<UsageCase>& cases) const;

  /// As expectUsageErrors, but each case runs as written, without connection settings: a usage
  /// error must come before the connection is resolved.
  void expectUsageErrorsWithoutConnection(const std::vector<UsageCase>& cases) const;

  Cli cli;  // the clock stands at 2026-06-01T12:00:00Z
  TestInstance ti;

 private:
  void expectUsageError(const UsageCase& usage, const std::vector<std::string>& line) const;
};

}  // namespace quarnel::testing
