// The program's three error kinds. Handlers throw them; run() catches them once and maps them to
// the exit codes: UsageError 1, FoundAndReported (DoctorFailed among them) 3, every other Failure 2.
#pragma once

#include <stdexcept>
#include <string>

namespace quarnel {

/// A plain error: an API or transport failure, a bad answer, a configuration file problem.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

/// An error in the command line or the connection configuration; exit code 1.
class UsageError : public Failure {
 public:
  explicit UsageError(const std::string& message) : Failure(message) {}
};

/// A command found what it was asked to look for and has printed it already (the checklist's problems,
/// the changes of a plan): exit code 3 and no error line.
class FoundAndReported : public Failure {
 public:
  explicit FoundAndReported(const std::string& message) : Failure(message) {}
};

/// The deployment checklist found `count` problems; its report is already printed, so no error line.
class DoctorFailed : public FoundAndReported {
 public:
  explicit DoctorFailed(int problems)
      : FoundAndReported("doctor found " + std::to_string(problems) + " problem(s)"), count(problems) {}

  const int count;
};

}  // namespace quarnel
