// `requests --follow` and `audit --follow`: a log printed as it grows, each entry once, until the
// run is interrupted or its time is up.
// An entry is new when the answer before did not hold it (`NewEntries`), whatever its time; polling
// pauses as `Pauses` says while nothing arrives and asks again at once while the log outruns it;
// --json writes NDJSON lines, tables fixed-width rows; Ctrl-C ends the run between two lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app.h"
#include "client.h"
#include "render.h"
#include "timestamp.h"

namespace quarnel {

/// The pause after an answer with news, and the longest while nothing new arrives.
inline constexpr std::chrono::milliseconds quickestPoll{1000};
inline constexpr std::chrono::milliseconds slowestPoll{10000};
/// The longest pause between two requests while they fail, so that the log is read again soon after
/// the instance answers again.
inline constexpr std::chrono::milliseconds slowestRetry{2000};
/// The shortest time between two warnings that entries may have been missed.
inline constexpr std::chrono::seconds missedNoticeGap{60};

/// One entry of an answer: its time, when it has one, and its JSON text on one line, which is also
/// what tells it from the others.
struct PolledEntry {
  std::optional<Timestamp> ts;
  std::string text;
};

/// Picks out of each answer the entries that the answer before it did not hold, comparing their
/// texts as a multiset: of n identical entries where the answer before held m, the newest n - m are
/// new. It remembers only the last answer's texts, so it holds about one answer whatever the times.
class NewEntries {
 public:
  struct Taken {
    /// The places in the answer (newest first) of the new entries, oldest first.
    std::vector<size_t> places;
    /// Whether the answer held any entry of the one before.
    bool shared = false;
  };

  /// The new entries of `answer`, which then becomes the answer before the next.
  Taken take(const std::vector<PolledEntry>& answer);

 private:
  /// How many times each text stands in the last answer.
  std::unordered_map<std::string, size_t> previous_;
};

/// What following one log needs.
struct LogFollow {
  /// The log's path with its query; each request asks for the same.
  std::string path;
  /// The most entries one answer holds: the limit asked for, or the instance's cap when lower.
  size_t limit = 0;
  /// The instance's cap, named when entries may have been missed and `limit` is below it.
  size_t cap = 0;
  /// The table's headings, and the width of every column but the last.
  std::vector<std::string> headers;
  std::vector<size_t> widths;
  /// How long to follow; unset until interrupted.
  std::optional<std::chrono::seconds> duration;
  /// Requests the log and returns its entries, newest first; adds the table row of the entry at a
  /// place of the last answer. Both throw the client's errors.
  std::function<std::vector<PolledEntry>()> poll;
  std::function<void(Grid& rows, size_t place)> addRow;
};

/// Prints the log's newest entries oldest first, then every new entry once as it arrives: with
/// --json one JSON object per line, else rows of fixed column widths under one heading. A request
/// that fails for want of an answer, with a server error or as too many is retried, and said once on
/// standard error; other errors end the run. The run ends when its duration is up, a request in
/// flight abandoned, or with Interrupted between two lines on Ctrl-C.
void followLog(App& app, const LogFollow& follow);

/// Each element of the JSON list `body` as one line of JSON: its tokens as received, the space
/// between them left out and the characters a terminal must not be given raw written as \u escapes,
/// as every --json output writes them. An empty body holds none.
std::vector<std::string> elementTexts(std::string_view body);

/// A LogFollow whose requests decode `path`'s answer into Entry records, laid out by `addRow`.
template <class Entry>
LogFollow followOf(App& app, std::string path, size_t limit, size_t cap, std::vector<std::string> headers,
                   std::vector<size_t> widths, std::optional<std::chrono::seconds> duration,
                   void (*addRow)(Grid&, const Entry&)) {
  auto entries = std::make_shared<std::vector<Entry>>();
  LogFollow follow{path, std::min(limit, cap), cap, std::move(headers), std::move(widths), duration, nullptr, nullptr};
  follow.poll = [&app, path, entries] {
    entries->clear();
    const std::string body = app.client().getJSON(path, *entries);
    std::vector<std::string> texts = elementTexts(body);
    std::vector<PolledEntry> polled;
    polled.reserve(entries->size());
    for (size_t i = 0; i < entries->size() && i < texts.size(); ++i) {
      polled.push_back({(*entries)[i].Ts, std::move(texts[i])});
    }
    return polled;
  };
  follow.addRow = [entries, addRow](Grid& rows, size_t place) { addRow(rows, (*entries)[place]); };
  return follow;
}

}  // namespace quarnel
