// `requests --follow` and `audit --follow`: a log printed as it grows, each entry once, until the
// run is interrupted or its time is up.
// Polling backs off while nothing arrives; `NewEntries` tells entries apart by their own text,
// remembering only the newest second; --json writes NDJSON lines, tables fixed-width rows; Ctrl-C
// ends the run between two lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "client.h"
#include "render.h"
#include "timestamp.h"

namespace quarnel {

/// The shortest and the longest pause between two requests for new entries.
inline constexpr std::chrono::milliseconds quickestPoll{1000};
inline constexpr std::chrono::milliseconds slowestPoll{10000};

/// One entry of an answer: its time and its JSON text on one line, which is also what tells it from
/// the others.
struct PolledEntry {
  Timestamp ts;
  std::string text;
};

/// Picks out of each answer the entries not printed yet. It remembers only the newest time printed
/// and the texts printed at that time, so it holds little however long the log is followed.
class NewEntries {
 public:
  /// The places in `answer` (newest first) of the entries not printed yet, oldest first, which it
  /// then counts as printed. `reachedPrinted` tells whether the answer reached back to what was
  /// already printed; the first answer is all new and reaches it by definition.
  std::vector<size_t> take(const std::vector<PolledEntry>& answer, bool& reachedPrinted);

 private:
  bool started_ = false;
  Timestamp newest_{};
  /// How many times each text was printed at the time `newest_`.
  std::map<std::string, size_t, std::less<>> atNewest_;
};

/// What following one log needs.
struct LogFollow {
  /// The log's path with its query; each request asks for the same.
  std::string path;
  /// The most entries one answer holds: the limit asked for.
  size_t limit = 0;
  /// The table's headings, and the width of every column but the last.
  std::vector<std::string> headers;
  std::vector<size_t> widths;
  /// How long to follow; unset until interrupted.
  std::optional<std::chrono::seconds> duration;
  /// Requests the log and returns its entries, newest first; the row of the entry at a place of the
  /// last answer. Both throw the client's errors.
  std::function<std::vector<PolledEntry>()> poll;
  std::function<Row(size_t place)> rowOf;
};

/// Prints the log's newest entries oldest first, then every new entry once as it arrives: with
/// --json one JSON object per line, else rows of fixed column widths under one heading. A request
/// that fails for want of an answer or with a server error is retried, and said once on standard
/// error; other errors end the run. Ctrl-C ends it with exit code 130 between two lines.
void followLog(App& app, const LogFollow& follow);

/// The span of a --for flag (`given` whether the line set it), unset without one. Throws UsageError
/// "--for needs --follow" without --follow, or the error of a malformed duration.
std::optional<std::chrono::seconds> followFor(bool given, bool follow, const std::string& text);

/// Each element of the JSON list `body` as one line of JSON: its tokens as received, the space
/// between them left out. An empty body holds none.
std::vector<std::string> elementTexts(std::string_view body);

/// A LogFollow whose requests decode `path`'s answer into Entry records, made into rows by `rowOf`.
template <class Entry>
LogFollow followOf(App& app, std::string path, size_t limit, std::vector<std::string> headers,
                   std::vector<size_t> widths, std::optional<std::chrono::seconds> duration, Row (*rowOf)(Entry&)) {
  auto entries = std::make_shared<std::vector<Entry>>();
  LogFollow follow{path, limit, std::move(headers), std::move(widths), duration, nullptr, nullptr};
  follow.poll = [&app, path, entries] {
    entries->clear();
    const std::string body = app.client().getJSON(path, *entries);
    std::vector<std::string> texts = elementTexts(body);
    std::vector<PolledEntry> polled;
    polled.reserve(entries->size());
    for (size_t i = 0; i < entries->size() && i < texts.size(); ++i) {
      polled.push_back({(*entries)[i].Ts.value_or(Timestamp{}), std::move(texts[i])});
    }
    return polled;
  };
  follow.rowOf = [entries, rowOf](size_t place) { return rowOf((*entries)[place]); };
  return follow;
}

}  // namespace quarnel
