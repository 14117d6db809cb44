#include "follow.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "errors.h"
#include "http.h"
#include "json.h"
#include "json_cursor.h"
#include "json_lexer.h"
#include "terminal.h"
#include "text.h"
#include "waiting.h"

namespace quarnel {

namespace {

/// Flushes `out`. Throws Failure when the stream has failed.
void flushOrFail(std::ostream& out) {
  errno = 0;
  out.flush();
  const int error = errno;
  if (!out) throw Failure("writing the output: " + std::string(error != 0 ? std::strerror(error) : "stream error"));
}

/// Whether a failed request is worth repeating: no answer, or the instance failing or too busy for
/// now. Refusals (a bad credential, a site that is gone) are not.
bool worthRetrying(const Failure& failure) {
  if (dynamic_cast<const UsageError*>(&failure)) return false;
  const auto* refused = dynamic_cast<const APIError*>(&failure);
  return !refused || refused->Status >= 500 || refused->Status == 429;
}

/// `text` with the space between its tokens left out; strings are copied as they stand but for the
/// characters a terminal must not be given raw, written as \u escapes.
std::string compact(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (*p == '"') {
      const char* after = jsonlex::string(p, end);
      if (!after) after = end;
      jsonlex::appendTerminalSafe(line, std::string_view(p, static_cast<size_t>(after - p)));
      p = after;
      continue;
    }
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') line += *p;
    ++p;
  }
  return line;
}

/// Has the transport abandon requests in flight while it lives, when `giveUp` says so.
class AbandonedWhen {
 public:
  AbandonedWhen(Transport& transport, std::function<bool()> giveUp) : transport_(transport) {
    transport_.abandonWhen(std::move(giveUp));
  }
  ~AbandonedWhen() { transport_.abandonWhen(nullptr); }
  AbandonedWhen(const AbandonedWhen&) = delete;
  AbandonedWhen& operator=(const AbandonedWhen&) = delete;

 private:
  Transport& transport_;
};

/// What one run of followLog keeps between two answers: the entries of the last, the pauses, and
/// what standard error has been told.
class Follower {
 public:
  Follower(App& app, const LogFollow& follow) : app_(app), follow_(follow) {}

  /// Prints the heading of the table; nothing with --json.
  void printHeading() const {
    if (app_.globals.jsonOut) return;
    Grid heading;
    heading.fixWidths(follow_.widths);
    heading.startLine();
    for (const std::string& header : follow_.headers) heading.add(header);
    heading.write(app_.out);
    flushOrFail(app_.out);
  }

  /// Prints the new entries of `answer` and returns the pause before the next request.
  std::chrono::milliseconds took(const std::vector<PolledEntry>& answer) {
    const NewEntries::Taken taken = entries_.take(answer);
    if (!first_ && !taken.shared && answer.size() >= follow_.limit) noteMissed();
    failing_ = false;
    retries_.restart();
    first_ = false;
    print(answer, taken.places);
    if (taken.places.empty()) return idle_.next();
    idle_.restart();
    return pauseAfterNews(taken.places.size());
  }

  /// Says once that requests fail, for `failure`, and returns the pause before the next.
  std::chrono::milliseconds failed(const Failure& failure) {
    if (!failing_) say(fmt::format("quarnel: {}\n  retrying until it answers\n", cleanBlock(failure.what())));
    failing_ = true;
    return retries_.next();
  }

 private:
  /// The pause after `fresh` new entries: quickestPoll shortened by the share of an answer's room
  /// they took, four times over, so that the log is asked for again long before it can outrun one
  /// answer, a slow request or two included; none once they filled a quarter of it.
  std::chrono::milliseconds pauseAfterNews(size_t fresh) const {
    const double room =
        1.0 - 4.0 * static_cast<double>(fresh) / static_cast<double>(std::max<size_t>(follow_.limit, 1));
    if (room <= 0) return std::chrono::milliseconds::zero();
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(quickestPoll.count()) * room));
  }

  /// Writes `text` to standard error at once.
  void say(const std::string& text) const {
    app_.err << text;
    app_.err.flush();
  }

  /// Counts an answer that was full and held nothing of the one before; says so at once, then at
  /// most once every missedNoticeGap.
  void noteMissed() {
    ++missed_;
    const Timestamp now = app_.platform.now();
    if (missedSaidAt_ && between(*missedSaidAt_, now) < missedNoticeGap) return;
    sayMissed();
    missedSaidAt_ = now;
  }

  /// Says how many full answers held none of the one before, and which --limit would hold more.
  void sayMissed() {
    const std::string larger =
        follow_.limit < follow_.cap ? fmt::format("; --limit {} would hold more", follow_.cap) : std::string();
    say(fmt::format(
        "quarnel: some entries may have been missed: {} answer(s) of {} entries held none of the one before{}\n",
        missed_, follow_.limit, larger));
    missed_ = 0;
  }

  /// Prints the entries at `places` of `answer`, noting once a time earlier than the one printed
  /// before it.
  void print(const std::vector<PolledEntry>& answer, const std::vector<size_t>& places) {
    if (places.empty()) return;
    for (const size_t place : places) {
      const std::optional<Timestamp>& ts = answer[place].ts;
      if (!ts) continue;
      if (lastPrinted_ && *ts < *lastPrinted_ && !saidBackwards_) {
        say("quarnel: the log's times run backwards here; each entry is still printed once, in the instance's "
            "order\n");
        saidBackwards_ = true;
      }
      lastPrinted_ = ts;
    }
    if (app_.globals.jsonOut) {
      for (const size_t place : places) printJSONLine(app_.out, answer[place].text);
    } else {
      Grid rows;
      rows.fixWidths(follow_.widths);
      for (const size_t place : places) follow_.addRow(rows, place);
      rows.write(app_.out);
    }
    flushOrFail(app_.out);
  }

  App& app_;
  const LogFollow& follow_;
  NewEntries entries_;
  bool first_ = true;
  Pauses idle_{quickestPoll, slowestPoll};
  Pauses retries_{quickestPoll, slowestRetry};
  bool failing_ = false;
  /// The full answers not said yet, and when they were said last.
  size_t missed_ = 0;
  std::optional<Timestamp> missedSaidAt_;
  std::optional<Timestamp> lastPrinted_;
  bool saidBackwards_ = false;
};

}  // namespace

NewEntries::Taken NewEntries::take(const std::vector<PolledEntry>& answer) {
  Taken taken;
  std::unordered_map<std::string, size_t> held;
  held.reserve(answer.size());
  // From the oldest: the first m of a text that the answer before held m times are those it held.
  for (size_t i = answer.size(); i-- > 0;) {
    const std::string& text = answer[i].text;
    const auto before = previous_.find(text);
    if (before != previous_.end() && before->second > 0) {
      --before->second;
      taken.shared = true;
    } else {
      taken.places.push_back(i);
    }
    ++held[text];
  }
  previous_ = std::move(held);
  return taken;
}

std::vector<std::string> elementTexts(std::string_view body) {
  std::vector<std::string> texts;
  if (trim(body).empty()) return texts;
  try {
    JsonCursor cursor(body);
    cursor.array([&] {
      const size_t from = cursor.offset();
      cursor.skip();
      texts.push_back(compact(body.substr(from, cursor.offset() - from)));
    });
    cursor.finish();
  } catch (const JsonCursor::GiveUp&) {
    // The cursor stops at a few texts the tree still reads; the tree writes each element compact.
    texts.clear();
    std::string inexact;
    for (const auto& element : parseOrderedJSON(body, inexact)) {
      std::string text;
      jsonlex::appendTerminalSafe(text, element.dump());
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

void followLog(App& app, const LogFollow& follow) {
  const CtrlCWatch ctrlC(app.platform);
  const std::optional<Timestamp> end =
      follow.duration ? std::optional(after(app.platform.now(), *follow.duration)) : std::nullopt;
  const auto left = [&] { return end ? between(app.platform.now(), *end) : std::chrono::milliseconds::max(); };
  const AbandonedWhen abandoned(app.client().transport(),
                                [&] { return ctrlC.pending() || left() <= std::chrono::milliseconds::zero(); });

  Follower follower(app, follow);
  follower.printHeading();
  for (;;) {
    std::chrono::milliseconds pause;
    try {
      pause = follower.took(follow.poll());
    } catch (const Failure& e) {
      ctrlC.check();
      if (left() <= std::chrono::milliseconds::zero()) break;  // the request in flight was abandoned
      if (!worthRetrying(e)) throw;
      pause = follower.failed(e);
    }
    ctrlC.check();
    pause = std::min(pause, left());
    if (pause > std::chrono::milliseconds::zero()) ctrlC.pause(pause);
    if (left() <= std::chrono::milliseconds::zero()) break;
  }
}

}  // namespace quarnel
