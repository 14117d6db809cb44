#include "terminal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "text.h"
#include "trace.h"

namespace quarnel {

namespace {

// SGR parameters of the colours used.
constexpr std::string_view green = "32";
constexpr std::string_view yellow = "33";
constexpr std::string_view red = "31";
constexpr std::string_view grey = "90";

// The terminal's width where it cannot be asked.
constexpr size_t defaultColumns = 80;

// The signals with which a person or a supervisor ends a run early.
constexpr int endingSignals[] = {SIGINT, SIGTERM};

// Whether a progress line stands on the terminal, as the signal handler reads it.
std::atomic<bool> lineOnScreen{false};

// Erases the progress line, then lets the signal end the process as its default action does, so that
// whoever waits sees the same end (a shell reports 130 for SIGINT). The erase-line escape also takes
// the "^C" that the terminal echoed after the line. Only async-signal-safe calls here.
void eraseThenEnd(int signal) {
  if (lineOnScreen.load()) {
    constexpr char erase[] = "\r\x1b[K";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, erase, sizeof erase - 1);
  }
  raise(signal);  // SA_RESETHAND restored the default action, which takes it once this returns
}

// Installs eraseThenEnd for each ending signal that has its default action (one the parent process
// set to be ignored stays ignored); returns whether it installed any.
bool catchEndingSignals() {
  struct sigaction action = {};
  action.sa_handler = eraseThenEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : endingSignals) sigaddset(&action.sa_mask, signal);
  bool caught = false;
  for (const int signal : endingSignals) {
    struct sigaction previous = {};
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    caught = sigaction(signal, &action, nullptr) == 0 || caught;
  }
  return caught;
}

// Gives the ending signals that eraseThenEnd still holds their default action back.
void releaseEndingSignals() {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (const int signal : endingSignals) {
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == eraseThenEnd) {
      sigaction(signal, &standard, nullptr);
    }
  }
}

// Whether standard error is a terminal that takes a line redrawn in place, and no trace is written there.
bool drawsProgress(const Platform& platform) {
  return platform.stderrIsTerminal && platform.getenv("TERM") != "dumb" &&
         !traceOptions(platform.getenv("QUARNEL_DEBUG")).api;
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : endingSignals) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

namespace {

/// The set holding SIGINT alone.
sigset_t interruptOnly() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  return interrupt;
}

}  // namespace

CtrlCWatch::CtrlCWatch(const Platform& platform) : platform_(platform) {
  if (!platform.ownsProcess) return;
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;  // a blocked signal would be kept pending, though ignored
  const sigset_t interrupt = interruptOnly();
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous_);
  holds_ = true;
}

CtrlCWatch::~CtrlCWatch() {
  if (!holds_) return;
  if (pending()) {  // taken here, so that unblocking it does not end the process after all
    const sigset_t interrupt = interruptOnly();
    const timespec now{};
    sigtimedwait(&interrupt, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool CtrlCWatch::pending() const {
  if (!holds_) return false;
  if (taken_) return true;
  sigset_t waiting;
  sigpending(&waiting);
  return sigismember(&waiting, SIGINT) == 1;
}

void CtrlCWatch::check() const {
  if (pending()) throw Interrupted();
}

void CtrlCWatch::pause(std::chrono::milliseconds span) const {
  if (!holds_) {
    platform_.sleep(span);
    return;
  }
  const sigset_t interrupt = interruptOnly();
  const auto end = std::chrono::steady_clock::now() + span;
  while (!taken_) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    if (sigtimedwait(&interrupt, nullptr, &wait) == SIGINT) taken_ = true;  // else its time passed, or EINTR
  }
  check();
}

bool colourWanted(const Platform& platform) {
  return platform.stdoutIsTerminal && platform.getenv("NO_COLOR").empty() && platform.getenv("TERM") != "dumb";
}

std::string_view statusColour(std::string_view word) {
  if (word == "ok") return green;
  if (word == "warn" || word.ends_with(" warning(s)")) return yellow;
  if (word == "fail" || word.ends_with(" problem(s)")) return red;
  if (word == "skip") return grey;
  return {};
}

std::string_view siteStateColour(std::string_view state) {
  if (state == "live") return green;
  if (state == "disabled" || state == "expired") return red;
  return {};
}

std::string_view credentialStateColour(std::string_view state) {
  if (state == "usable") return green;
  if (state == "revoked" || state == "expired" || state == "spent" || state == "used") return grey;
  return {};
}

std::optional<ColumnColour> colouredColumn(const Platform& platform, size_t column, ColourOf colourOf) {
  if (!colourWanted(platform)) return std::nullopt;
  return ColumnColour{column, colourOf};
}

ProgressLine::ProgressLine(std::ostream& err, const Platform& platform)
    : err_(drawsProgress(platform) ? &err : nullptr), columns_(platform.stderrColumns) {
  if (err_ && platform.ownsProcess) catchesSignals_ = catchEndingSignals();
}

ProgressLine::~ProgressLine() {
  clear();
  if (catchesSignals_) releaseEndingSignals();
}

size_t ProgressLine::room() const {
  const size_t columns = columns_ ? columns_() : 0;
  return (columns == 0 ? defaultColumns : columns) - 1;
}

// Spaces rather than an erase-line escape, so that a terminal without escapes is served too.
void ProgressLine::show(const std::string& text) {
  if (!err_) return;
  // The text may name what the instance sent (a hostname): cleaned as every outside text is.
  const std::string line = fitColumns(oneLine(text), room());
  const size_t width = displayWidth(line);
  // Marked before it is drawn: a signal taken as soon as the line shows must know to erase it.
  if (catchesSignals_ && width > 0) lineOnScreen = true;
  *err_ << '\r' << line;
  if (width < shown_) *err_ << std::string(shown_ - width, ' ') << '\r' << line;
  err_->flush();
  shown_ = width;
  if (catchesSignals_) lineOnScreen = width > 0;
}

void ProgressLine::clear() {
  if (!err_ || shown_ == 0) return;
  *err_ << '\r' << std::string(shown_, ' ') << '\r';
  err_->flush();
  shown_ = 0;
  if (catchesSignals_) lineOnScreen = false;
}

}  // namespace quarnel
