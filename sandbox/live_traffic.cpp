/*
 * Generates request log entries on a background thread and tracks which sites are still starting
 * up. The constructor starts the thread, which reads the site's record once and then, tick by
 * tick, works out how many entries should exist so far and adds the missing ones to the store
 * until it is asked to stop. The traffic holds the store by reference, so the store must outlive
 * it.
 */
#include "live_traffic.h"

#include <condition_variable>
#include <mutex>

#include "times.h"

namespace quarnel::sandbox {

namespace {

/// How often the traffic adds what has come due.
constexpr std::chrono::milliseconds tick{10};

/// The visitors the traffic takes turns with.
const char* const visitors[][2] = {
    {"198.51.100.7", "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0"},
    {"203.0.113.42", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) Safari/605.1.15"},
    {"192.0.2.19", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) Mobile/15E148"},
};

const char* const pages[] = {"/", "/pricing", "/about", "/blog/launch", "/assets/app.js", "/contact"};

/// The `count`th entry of the traffic on the site `record`, at the time `ts`.
json trafficEntry(const json& record, long long count, json ts) {
  // The fields other than the time and host follow from count by remainders. Count 13 gives a GET
  // of "/pricing/13" from the second visitor with status 404, 16 ms and the subject "reviewer".
  const auto& [ip, userAgent] = visitors[count % 3];
  const std::string host = record["hosts"].empty() ? "" : record["hosts"][0].get<std::string>();
  return {{"ts", std::move(ts)},
          {"method", count % 7 == 0 ? "POST" : "GET"},
          {"host", host},
          {"path", std::string(pages[count % 6]) + (count % 6 == 0 ? "" : "/") + std::to_string(count)},
          {"query", nullptr},
          {"status", count % 13 == 0 ? 404 : 200},
          {"ms", 3 + count % 40},
          {"ip", ip},
          {"userAgent", userAgent},
          {"referer", nullptr},
          {"access", "pin"},
          {"subject", count % 2 == 0 ? json("anna@example.com") : json("reviewer")},
          {"bot", false},
          {"nav", count % 6 == 0}};
}

}  // namespace

// thread_ is declared last in the class, so the members that run reads are set before the thread
// starts, and the jthread is stopped and joined before they are destroyed.
Traffic::Traffic(Store& store, std::string slug, long long perSecond, TrafficTime times)
    : store_(store), slug_(std::move(slug)), perSecond_(perSecond), times_(times),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

void Traffic::run(const std::stop_token& stop) {
  const json record = store_.site(slug_);
  std::mutex mutex;
  std::condition_variable_any wake;
  const auto started = std::chrono::steady_clock::now();
  long long added = 0;
  const std::string began = formatTime(now());
  const auto timeOfNext = [&]() -> json {
    if (times_ == TrafficTime::none) return nullptr;
    return times_ == TrafficTime::same ? began : formatTime(now());
  };
  for (auto next = started + tick; !stop.stop_requested(); next += tick) {
    {
      std::unique_lock lock(mutex);
      wake.wait_until(lock, stop, next, [] { return false; });  // wakes early only to stop
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(next - started);
    try {
      // Counting from the start instead of per tick loses nothing to rounding: at 50 a second, 10
      // ms give 500 / 1000 = 0 entries and 20 ms give 1.
      for (const long long due = perSecond_ * elapsed.count() / 1000; added < due; ++added) {
        store_.recordRequest(slug_, trafficEntry(record, added, timeOfNext()));
        if (added % 10 == 0) store_.admitWithPin(slug_, "", Visitor{visitors[added % 3][0], visitors[added % 3][1]});
      }
    } catch (const std::exception&) {
      return;  // the site was removed: no one is left to visit it
    }
  }
}

void StartingSites::add(const std::string& slug, std::chrono::seconds delay) {
  readyAt_[slug] = std::chrono::steady_clock::now() + delay;
}

bool StartingSites::starting(const std::string& slug) const {
  const auto found = readyAt_.find(slug);
  return found != readyAt_.end() && std::chrono::steady_clock::now() < found->second;
}

}  // namespace quarnel::sandbox
