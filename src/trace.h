// Request tracing for operators: with QUARNEL_DEBUG=api every request writes one line to standard
// error when its answer arrives; with QUARNEL_DEBUG=api,headers its headers follow. Credentials
// are shown as "[redacted]" and bodies are never traced.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "url.h"

namespace quarnel {

/// What a QUARNEL_DEBUG value asks to trace.
struct TraceOptions {
  bool api = false;
  bool headers = false;
};

/// Reads a QUARNEL_DEBUG value, a comma list of the words "api" and "headers"; headers are traced
/// only along with "api", and other words are ignored.
TraceOptions traceOptions(std::string_view setting);

/// A "Name: value" header line or a request line with the values of credential headers
/// (Authorization, Proxy-Authorization, Cookie, Set-Cookie) and the secrets in URLs redacted.
std::string redactHeader(std::string_view line);

/// One request that the transport sent, as a trace shows it.
struct TracedRequest {
  std::string method;
  std::string url;
  std::chrono::milliseconds elapsed{0};
  /// 0 for a request that got no answer.
  long status = 0;
  size_t bytes = 0;
  bool reused = false;
  /// The request line and headers as sent, then the answer's headers; filled only for headers.
  std::vector<std::string> sentHeaders;
  std::vector<std::string> answerHeaders;
};

/// "quarnel: api GET <url> 200 1234B 12ms reused" (or "new"), without line break.
std::string traceLine(const TracedRequest& request);

/// "quarnel: api GET <url> no answer 2001ms", without line break.
std::string noAnswerLine(const TracedRequest& request);

/// Writes trace lines to a stream when the options ask for them.
class Tracer {
 public:
  explicit Tracer(TraceOptions options = {}) : options_(options) {}

  /// Sends later traces to `sink`; until then nothing is written.
  void attach(std::ostream& sink) { sink_ = &sink; }

  /// Whether the transport should collect the headers of its requests.
  bool wantsHeaders() const { return sink_ && options_.api && options_.headers; }

  /// Traces a request that got an answer.
  void answered(const TracedRequest& request) const;

  /// Traces a request that got no answer.
  void unanswered(const TracedRequest& request) const;

 private:
  /// Writes `summary` and the request's headers.
  void write(const std::string& summary, const TracedRequest& request) const;

  TraceOptions options_;
  std::ostream* sink_ = nullptr;
};

}  // namespace quarnel
