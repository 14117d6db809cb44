#include "follow.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "errors.h"
#include "flags.h"
#include "json.h"
#include "json_cursor.h"
#include "json_lexer.h"
#include "text.h"
#include "waiting.h"

namespace quarnel {

namespace {

/// The exit code of a run ended by Ctrl-C, as shells report a program that SIGINT stopped.
constexpr int interruptedCode = 130;

void endOnInterrupt(int) { _exit(interruptedCode); }

/// While it lives, Ctrl-C ends the process at once with exit code 130, except in the middle of a
/// line, which is written whole first (see writeWhole). A process started with Ctrl-C ignored, as a
/// shell starts a background job, goes on ignoring it.
class InterruptEndsRun {
 public:
  InterruptEndsRun() {
    struct sigaction action {};
    action.sa_handler = endOnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
    if (previous_.sa_handler == SIG_IGN) sigaction(SIGINT, &previous_, nullptr);
  }
  ~InterruptEndsRun() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptEndsRun(const InterruptEndsRun&) = delete;
  InterruptEndsRun& operator=(const InterruptEndsRun&) = delete;

 private:
  struct sigaction previous_ {};
};

/// Writes `text` and flushes it with Ctrl-C held back, so that an interrupt falls between two lines,
/// never inside one. Throws Failure when the stream has failed.
void writeWhole(std::ostream& out, std::string_view text) {
  sigset_t interrupt;
  sigset_t before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  const int error = errno;
  const bool failed = !out;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed) throw Failure("writing the output: " + std::string(error != 0 ? std::strerror(error) : "stream error"));
}

/// `cells` on one line, each but the last cleaned and padded to its column's width and two spaces;
/// a cell wider than its column keeps its text and pushes the rest of its line on.
std::string fixedLine(const Row& cells, const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string cell = oneLine(cells[i]);
    line += cell;
    if (i + 1 == cells.size()) break;
    const size_t width = i < widths.size() ? widths[i] : 0;
    const size_t used = codePoints(cell);
    line.append(used < width ? width - used + 2 : 2, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + '\n';
}

/// Whether a failed request is worth repeating: no answer, or the instance failing or too busy for
/// now. Refusals (a bad credential, a site that is gone) are not.
bool worthRetrying(const Failure& failure) {
  if (dynamic_cast<const UsageError*>(&failure)) return false;
  const auto* refused = dynamic_cast<const APIError*>(&failure);
  return !refused || refused->Status >= 500 || refused->Status == 429;
}

/// `text` with the space between its tokens left out; strings are copied as they stand.
std::string compact(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (*p == '"') {
      const char* after = jsonlex::string(p, end);
      if (!after) after = end;
      line.append(p, after);
      p = after;
      continue;
    }
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') line += *p;
    ++p;
  }
  return line;
}

/// Prints the entries at `places` of the last answer.
void printEntries(App& app, const LogFollow& follow, const std::vector<PolledEntry>& answer,
                  const std::vector<size_t>& places) {
  std::string lines;
  for (const size_t place : places) {
    lines += app.globals.jsonOut ? answer[place].text + '\n' : fixedLine(follow.rowOf(place), follow.widths);
  }
  if (!lines.empty()) writeWhole(app.out, lines);
}

}  // namespace

std::vector<size_t> NewEntries::take(const std::vector<PolledEntry>& answer, bool& reachedPrinted) {
  std::vector<size_t> fresh;
  reachedPrinted = !started_;
  if (!started_) {
    for (size_t i = answer.size(); i-- > 0;) fresh.push_back(i);
  } else {
    std::map<std::string_view, size_t> seenAtNewest;
    for (size_t i = 0; i < answer.size(); ++i) {
      const PolledEntry& entry = answer[i];
      if (entry.ts < newest_) {
        reachedPrinted = true;
        break;
      }
      if (entry.ts == newest_) {
        const auto printed = atNewest_.find(entry.text);
        if (++seenAtNewest[entry.text] <= (printed == atNewest_.end() ? 0 : printed->second)) {
          reachedPrinted = true;
          continue;
        }
      }
      fresh.push_back(i);
    }
    std::reverse(fresh.begin(), fresh.end());
  }
  started_ = true;
  // Remember the newest time printed and, at that time, how many of each text.
  for (const size_t place : fresh) {
    const PolledEntry& entry = answer[place];
    if (entry.ts > newest_) {
      newest_ = entry.ts;
      atNewest_.clear();
    }
    if (entry.ts == newest_) ++atNewest_[entry.text];
  }
  return fresh;
}

std::optional<std::chrono::seconds> followFor(bool given, bool follow, const std::string& text) {
  if (!given) return std::nullopt;
  if (!follow) throw UsageError("--for needs --follow");
  return parseDuration(text, "--for");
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
    for (const auto& element : parseOrderedJSON(body, inexact)) texts.push_back(element.dump());
  }
  return texts;
}

void followLog(App& app, const LogFollow& follow) {
  const InterruptEndsRun interrupts;
  const std::optional<Timestamp> end =
      follow.duration ? std::optional(after(app.platform.now(), *follow.duration)) : std::nullopt;
  if (!app.globals.jsonOut) writeWhole(app.out, fixedLine(follow.headers, follow.widths));

  NewEntries entries;
  bool reached = true;
  std::vector<PolledEntry> answer = follow.poll();
  printEntries(app, follow, answer, entries.take(answer, reached));

  std::chrono::milliseconds pause = quickestPoll;
  bool failing = false;
  for (;;) {
    std::chrono::milliseconds wait = pause;
    if (end) {
      const std::chrono::milliseconds left = between(app.platform.now(), *end);
      if (left <= std::chrono::milliseconds::zero()) return;
      wait = std::min(wait, left);
    }
    app.platform.sleep(wait);
    try {
      answer = follow.poll();
    } catch (const Failure& e) {
      if (!worthRetrying(e)) throw;
      if (!failing)
        writeWhole(app.err, fmt::format("quarnel: {}\n  retrying until it answers\n", cleanBlock(e.what())));
      failing = true;
      pause = std::min(pause * 2, slowestPoll);
      continue;
    }
    failing = false;
    const std::vector<size_t> fresh = entries.take(answer, reached);
    if (!reached && answer.size() >= follow.limit) {
      writeWhole(app.err, fmt::format("quarnel: more than {} entries arrived between two requests; some may have been "
                                      "missed (a larger --limit holds more)\n",
                                      follow.limit));
    }
    printEntries(app, follow, answer, fresh);
    pause = fresh.empty() ? std::min(pause * 2, slowestPoll) : quickestPoll;
  }
}

}  // namespace quarnel
