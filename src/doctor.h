// The deployment checklist: its rows, the record checks in their fixed order, and the verdict.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "timestamp.h"

namespace quarnel {

class Client;

/// One row of the checklist.
struct Check {
  std::string Name;
  /// "ok", "warn", "fail" or "skip"; only "fail" counts as a problem.
  std::string Status;
  /// One line for the operator: the finding, the value seen, or what to do.
  std::string Detail;
};

/// Every check of the site `slug` (as typed) in its fixed order: the instance, the admin credential
/// and the site record, then what the record promises, the live probes of its hostnames (when
/// `probe`, through the base URL when `viaBase`) and a closing reminder. Ends after the site record
/// when that cannot be read. Never throws for what it finds: a failed request becomes a row.
std::vector<Check> runDoctor(Client& client, const std::string& slug, bool viaBase, bool probe, const Clock& clock);

/// How many PINs a site has, and how many of them still work.
struct PinCount {
  int usable = 0;
  int total = 0;
};

/// Counts the PINs of the site at `sitePath` as they stand at `now`. Throws the client's errors.
PinCount usablePins(Client& client, std::string_view sitePath, Timestamp now);

/// The message of `error` up to its first line feed.
std::string firstLine(const std::exception& error);

}  // namespace quarnel
