#include "terminal.h"

#include "text.h"
#include "trace.h"

namespace quarnel {

namespace {

// SGR parameters of the colours used.
constexpr std::string_view green = "32";
constexpr std::string_view yellow = "33";
constexpr std::string_view red = "31";
constexpr std::string_view grey = "90";

}  // namespace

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
    : err_(platform.stderrIsTerminal && !traceOptions(platform.getenv("QUARNEL_DEBUG")).api ? &err : nullptr) {}

ProgressLine::~ProgressLine() { clear(); }

// Spaces rather than an erase-line escape, so that a terminal without escapes is served too.
void ProgressLine::show(const std::string& text) {
  if (!err_) return;
  const size_t width = codePoints(text);
  *err_ << '\r' << text;
  if (width < shown_) *err_ << std::string(shown_ - width, ' ') << '\r' << text;
  err_->flush();
  shown_ = width;
}

void ProgressLine::clear() {
  if (!err_ || shown_ == 0) return;
  *err_ << '\r' << std::string(shown_, ' ') << '\r';
  err_->flush();
  shown_ = 0;
}

}  // namespace quarnel
