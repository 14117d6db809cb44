// What is written only for a person at a terminal: colour on standard output, and one line on
// standard error that shows how far a long run has got. Scripts, pipes and files never see either.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform.h"
#include "render.h"

namespace quarnel {

/// Whether standard output is coloured: it is a terminal, NO_COLOR is unset or empty, and TERM is
/// not "dumb".
bool colourWanted(const Platform& platform);

/// The colour of a checklist status ("ok", "warn", "fail", "skip") or of a site's result in the
/// report on every site ("ok", "2 warning(s)", "1 problem(s)").
std::string_view statusColour(std::string_view word);

/// The colour of a site's state: "live", "disabled" or "expired".
std::string_view siteStateColour(std::string_view state);

/// The colour of a PIN's or share link's state: "usable", or one of the states of a closed door.
std::string_view credentialStateColour(std::string_view state);

/// The table column `column` coloured by `colourOf` when standard output is coloured; else nothing.
std::optional<ColumnColour> colouredColumn(const Platform& platform, size_t column, ColourOf colourOf);

/// While it lives, SIGINT and SIGTERM wait in the thread that made it, and threads started meanwhile
/// never take them: workers are started under it, so that the thread that keeps the progress line is
/// the one that takes those signals and erases the line.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// The exit code of a run that Ctrl-C ended, as shells report a program that SIGINT stopped.
inline constexpr int interruptedExitCode = 130;

/// Thrown when Ctrl-C ends a run between two of its steps; run() makes it exit code 130, without a
/// message, once what was printed is flushed.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

/// While it lives in the process itself, Ctrl-C no longer ends the process at once: SIGINT is held
/// pending in the thread that made it, which looks for it between two steps (`check`), while it
/// pauses (`pause`) and from a request in flight (`pending`), so that no line is ever cut and the run
/// ends through run() with exit code 130. A process started with Ctrl-C ignored, as a shell starts a
/// background job, goes on ignoring it; in-process tests hold nothing and pause through the
/// platform's sleep.
class CtrlCWatch {
 public:
  explicit CtrlCWatch(const Platform& platform);
  ~CtrlCWatch();
  CtrlCWatch(const CtrlCWatch&) = delete;
  CtrlCWatch& operator=(const CtrlCWatch&) = delete;

  /// Whether Ctrl-C was typed since the watch began.
  bool pending() const;

  /// Throws Interrupted when Ctrl-C was typed.
  void check() const;

  /// Waits for `span`, or less when Ctrl-C is typed meanwhile, then check()s.
  void pause(std::chrono::milliseconds span) const;

 private:
  const Platform& platform_;
  /// Whether SIGINT is held by this watch, and the signal mask to restore.
  bool holds_ = false;
  sigset_t previous_{};
  /// Whether a pause took the SIGINT, which then no longer shows as pending.
  mutable bool taken_ = false;
};

/// One line on standard error, rewritten in place as a run goes on and erased when it ends, fitted to
/// the terminal's width so that it never wraps. It writes nothing unless standard error is a terminal
/// that is not "dumb", and nothing while QUARNEL_DEBUG traces requests there, whose lines it would
/// break. While it lives in the process itself, SIGINT and SIGTERM erase it before they end the
/// process as they would have.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, const Platform& platform);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Replaces the line with `text`, cleaned as oneLine does and clipped with "…" to the terminal's width.
  void show(const std::string& text);

  /// Erases the line, leaving the cursor where it began.
  void clear();

 private:
  /// The columns a line may take: one less than the terminal's, since a line that fills the last
  /// column wraps on some terminals.
  size_t room() const;

  /// Null when nothing is to be written.
  std::ostream* err_;
  std::function<size_t()> columns_;
  /// The terminal columns of the text on the line.
  size_t shown_ = 0;
  /// Whether the signal handlers are this line's to remove.
  bool catchesSignals_ = false;
};

}  // namespace quarnel
