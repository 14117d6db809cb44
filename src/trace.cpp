/*
 * Turns a debug setting into options, and finished requests into lines on an attached stream. Both
 * Tracer entry points build a one-line summary and hand it to the shared write, which drops
 * everything unless a sink is attached and api tracing is on. Secrets are replaced while the text
 * is being built, in the summary's URL and in each header line, and lineSafe then runs over the
 * result just before output.
 */
#include "trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "render.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr std::string_view redacted = "[redacted]";

/// Headers whose whole value is a credential.
constexpr std::array<std::string_view, 4> secretHeaders = {"authorization", "proxy-authorization", "cookie",
                                                           "set-cookie"};

/// Headers whose value is a URL.
constexpr std::array<std::string_view, 3> urlHeaders = {"location", "content-location", "referer"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  // Only `name` is lowered, so the entries of `names` must be lower case to match at all.
  return std::find(names.begin(), names.end(), asciiLower(name)) != names.end();
}

/// Whether `line` is a request line such as "GET /path HTTP/1.1".
bool isRequestLine(std::string_view line) {
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  // Two separate spaces are required, and the capitals-only first word keeps a header such as
  // "Referer: x HTTP/1.1" from passing as a request line.
  return first != std::string_view::npos && first < last && startsWith(line.substr(last + 1), "HTTP/") &&
         std::all_of(line.begin(), line.begin() + static_cast<long>(first),
                     [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

TraceOptions traceOptions(std::string_view setting) {
  bool api = false;
  bool headers = false;
  for (const std::string_view piece : split(setting, ',')) {
    const std::string_view word = trim(piece);
    api = api || word == "api";
    headers = headers || word == "headers";
  }
  // "headers" alone yields neither option, while "headers, api" yields both, since the order of
  // the words does not matter.
  return {api, api && headers};
}

std::string redactHeader(std::string_view line) {
  if (isRequestLine(line)) {
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    // The last piece keeps its leading space, hence no space before the third placeholder: "GET
    // /a?token=x HTTP/1.1" has its spaces at 3 and 14, so the 10 characters between them become
    // "/a?token=[redacted]".
    return fmt::format("{} {}{}", line.substr(0, first), redactURL(line.substr(first + 1, last - first - 1)),
                       line.substr(last));
  }
  const size_t colon = line.find(':');
  // A line without a colon, such as the status line "HTTP/1.1 200 OK", passes through unchanged.
  if (colon == std::string_view::npos) return std::string(line);
  const std::string_view name = line.substr(0, colon);
  if (contains(secretHeaders, name)) return fmt::format("{}: {}", name, redacted);
  if (contains(urlHeaders, name)) return fmt::format("{}: {}", name, redactURL(trim(line.substr(colon + 1))));
  return std::string(line);
}

std::string traceLine(const TracedRequest& r) {
  return fmt::format("quarnel: api {} {} {} {}B {}ms {}", r.method, redactURL(r.url), r.status, r.bytes,
                     r.elapsed.count(), r.reused ? "reused" : "new");
}

std::string noAnswerLine(const TracedRequest& r) {
  return fmt::format("quarnel: api {} {} no answer {}ms", r.method, redactURL(r.url), r.elapsed.count());
}

void Tracer::answered(const TracedRequest& request) const { write(traceLine(request), request); }

void Tracer::unanswered(const TracedRequest& request) const { write(noAnswerLine(request), request); }

void Tracer::write(const std::string& summary, const TracedRequest& request) const {
  if (!sink_ || !options_.api) return;
  // Header values come from the instance (or whatever answered) and may hold terminal controls.
  *sink_ << lineSafe(summary) << '\n';
  // options_.headers is not consulted here: header lines stay out only when the caller leaves both
  // vectors empty, which wantsHeaders lets it decide.
  for (const std::string& line : request.sentHeaders)
    *sink_ << "quarnel: api > " << lineSafe(redactHeader(line)) << '\n';
  for (const std::string& line : request.answerHeaders)
    *sink_ << "quarnel: api < " << lineSafe(redactHeader(line)) << '\n';
  sink_->flush();
}

}  // namespace quarnel
