// `doctor --all`: the deployment checklist of every site of an instance, run for several sites at
// a time, and the one report that gathers them.
// The instance's own rows are checked once; then each site's checklist runs on a worker thread
// with a `Client` (and connections) of its own, and the results are gathered in list order.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "app.h"

namespace quarnel {

/// How many sites are checked at a time unless --jobs says otherwise.
inline constexpr size_t defaultJobs = 8;

/// The most sites checked at a time: each has a thread and connections of its own.
inline constexpr size_t maxJobs = 256;

/// What `doctor --all` was asked to do.
struct FleetOptions {
  /// Probe every hostname through the instance's base URL.
  bool viaBase = false;
  /// Request the sites' hostnames at all.
  bool probe = true;
  /// Sites checked at a time, 1 to maxJobs.
  size_t jobs = defaultJobs;
  /// Check again, only what still fails, until nothing does or this much time has passed.
  std::optional<std::chrono::seconds> wait = std::nullopt;
};

/// Checks the instance once and every site on its list, `options.jobs` sites at a time, each with
/// connections of its own, and prints one report in the instance's order. With `options.wait`, the
/// sites that failed (the whole fleet when the instance's own rows failed) are checked again until
/// none fails or the time is up, and the report is of the whole fleet as it last stood. Throws DoctorFailed when
/// any row failed, and the client's errors when the connection settings are unusable.
void doctorAll(App& app, const FleetOptions& options);

}  // namespace quarnel
