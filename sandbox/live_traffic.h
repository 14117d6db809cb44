// Life on the sandbox while a client watches: visitors arriving on a site at a steady rate, and sites
// whose upstream is still starting for a while after the sandbox starts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "store.h"

namespace quarnel::sandbox {

/// The times the traffic's request log entries carry: the moment each is added, the moment the
/// traffic began for all of them (a clock standing still), or none (null).
enum class TrafficTime { now, same, none };

/// Adds `perSecond` entries a second to the request log of the site `slug`, and for every tenth of
/// them a refused PIN to its gate audit log, until destroyed. Each entry differs from every other by
/// its path, which ends in its sequence number, counted from 0.
class Traffic {
 public:
  Traffic(Store& store, std::string slug, long long perSecond, TrafficTime times = TrafficTime::now);

 private:
  void run(const std::stop_token& stop);

  Store& store_;
  std::string slug_;
  long long perSecond_;
  TrafficTime times_;
  std::jthread thread_;
};

/// The sites whose upstream is not ready yet, each with the moment it will be.
class StartingSites {
 public:
  /// Makes the site `slug` ready `delay` after now.
  void add(const std::string& slug, std::chrono::seconds delay);

  /// Whether the upstream of `slug` is still starting.
  bool starting(const std::string& slug) const;

  bool empty() const { return readyAt_.empty(); }

 private:
  std::map<std::string, std::chrono::steady_clock::time_point> readyAt_;
};

}  // namespace quarnel::sandbox
