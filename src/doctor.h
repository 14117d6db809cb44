// The deployment checklist: its rows, the record checks in their fixed order, and the verdict.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "checks.h"
#include "errors.h"
#include "platform.h"
#include "timestamp.h"

namespace quarnel {

class Client;

/// Every check of the site `slug` (as typed) in its fixed order: the instance, the admin credential
/// and the site record, then what the record promises, the live probes of its hostnames (when
/// `probe`, through the base URL when `viaBase`) and a closing reminder. Ends after the site record
/// when that cannot be read. Never throws for what it finds: a failed request becomes a row.
std::vector<Check> runDoctor(Client& client, const std::string& slug, bool viaBase, bool probe, const Clock& clock,
                             const CheckStarted& started = {});

/// The rows about the instance as a whole, the first two of every checklist: "instance reachable"
/// and "admin credential". `siteList`, when given, receives the answer to the site list request the
/// credential is judged by, and is left empty when that request failed; a list too large to read
/// adds a "site list" row.
std::vector<Check> instanceChecks(Client& client, std::optional<std::string>* siteList = nullptr,
                                  const CheckStarted& started = {});

/// The rows of one site, from "site record" to the closing reminder, as runDoctor makes them after
/// the instance's rows.
std::vector<Check> siteChecks(Client& client, const std::string& slug, bool viaBase, bool probe, const Clock& clock,
                              const CheckStarted& started = {});

/// The names of the "fail" rows, in order.
std::vector<std::string> failingChecks(const std::vector<Check>& checks);

/// The number of "fail" rows.
int problemCount(const std::vector<Check>& checks);

/// The checklist as a JSON array of objects with the keys "name", "status" and "detail".
nlohmann::ordered_json checksJSON(const std::vector<Check>& checks);

/// The checklist as the doctor's table: the status in a column with an empty heading, then the
/// check and its detail; the status is coloured when standard output takes colour.
void printChecks(std::ostream& out, const std::vector<Check>& checks, const Platform& platform);

/// How many PINs a site has, and how many of them still work.
struct PinCount {
  int usable = 0;
  int total = 0;
};

/// Counts the PINs of the site at `sitePath` as they stand at `now`. Throws the client's errors.
PinCount usablePins(Client& client, std::string_view sitePath, Timestamp now);

/// The message of `error` up to its first line feed, and the proxy it failed at when it did.
std::string firstLine(const std::exception& error);

}  // namespace quarnel
