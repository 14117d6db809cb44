// The admin API client: authenticated JSON requests to an instance, and the wording of failures.
// `APIError` words JSON, plain-text and HTML error answers; transport failures and refused
// redirects are re-worded naming the request and where the base URL came from. A token holding
// control characters is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "errors.h"
#include "http.h"
#include "json.h"
#include "json_layout.h"
#include "url.h"
#include "version.h"

namespace quarnel {

/// The instance answered with a status of 400 or more.
class APIError : public Failure {
 public:
  APIError(const std::string& method, const std::string& url, long status, std::string body,
           const std::string& tokenSource, std::string contentType = "");

  long Status;
  std::string Body;
  /// The answer's Content-Type, or empty.
  std::string ContentType;

  /// What the error answer says.
  struct Parsed {
    std::string explanation;
    std::string host;
    std::string slug;
    std::vector<std::string> fields;
  };
  Parsed parse() const;
};

/// An answer longer than the most the client reads: it is refused whole, as a part of it would pass
/// for the whole.
class AnswerTooLarge : public Failure {
 public:
  using Failure::Failure;
};

/// A request that its proxy did not carry through; the message's second line names the proxy.
class ProxyFailure : public Failure {
 public:
  ProxyFailure(const std::string& message, std::string proxy) : Failure(message), Proxy(std::move(proxy)) {}

  /// The proxy and where it was configured ("http://proxy:3128 from env https_proxy").
  std::string Proxy;
};

/// Throws UsageError, naming `source` ("flag --token") but never the token, when `token` holds a control
/// character (C0, DEL or C1): it goes into a header line, which cannot carry one.
void checkToken(const std::string& token, const std::string& source);

/// What an HTML error page says: its title, else its text, on one line of at most 200 characters.
std::string htmlPageExplanation(std::string_view html);

/// The standard reason phrase of an HTTP status in lower case; "error" when it has none.
std::string statusText(long status);

class Client {
 public:
  /// Throws UsageError for a token that holds a control character.
  Client(const Resolved& resolved, bool insecure, const Platform& platform);

  const std::string BaseURL;
  const std::string Prefix;
  const std::string Token;
  const std::string TokenSource;
  const std::string URLSource;
  const bool Insecure;
  /// The most bytes of an answer that are read.
  const size_t MaxAnswer;

  /// The full URL of an admin API path such as "/sites".
  std::string api(std::string_view path) const;

  /// Sends a request with an optional JSON body; returns the answer body (at most MaxAnswer bytes).
  /// Throws APIError for a status of 400 or more, AnswerTooLarge past MaxAnswer, Failure when no answer
  /// arrives, when its body breaks off, and when a request other than GET is answered 301, 302 or 303
  /// (it is not followed).
  std::string send(const std::string& method, std::string_view path, const std::optional<OrderedJson>& body = {});

  /// GET without body; returns the answer body.
  std::string get(std::string_view path) { return send("GET", path); }

  /// GET decoded into `target` (left as it was for an empty body); returns the answer body.
  template <class T>
  std::string getJSON(std::string_view path, T& target) {
    std::string body = get(path);
    if (!body.empty()) {
      try {
        decodeInto(body, target);
      } catch (const DecodeError& e) {
        throw shapeFailure(path, e);
      }
    }
    return body;
  }

  /// GET of a list of T, decoded one record at a time as decodeEach does: only the members `selection`
  /// names are read, the others checked. Fails as getJSON does.
  template <class T, class Each, class Restart>
  void getEach(std::string_view path, const MemberSelection& selection, Each&& each, Restart&& restart) {
    const std::string body = get(path);
    if (body.empty()) return;
    try {
      decodeEach<T>(body, selection, each, restart);
    } catch (const DecodeError& e) {
      throw shapeFailure(path, e);
    }
  }

  /// GET whose answer is checked as getJSON would decode it into a T, without keeping the records (for
  /// --json, which prints the answer itself); returns the answer. Fails as getJSON does.
  template <class T>
  JSONAnswer getChecked(std::string_view path) {
    JSONAnswer answer{get(path)};
    if (!answer.text.empty()) {
      try {
        answer.checks = checkDecodes<T>(answer.text);
      } catch (const DecodeError& e) {
        throw shapeFailure(path, e);
      }
    }
    return answer;
  }

  /// The run's HTTP transport, shared with the doctor's probes.
  Transport& transport() { return transport_; }

 private:
  /// The failure of a GET at `path` whose answer is not of the documented shape.
  Failure shapeFailure(std::string_view path, const DecodeError& e) const {
    if (dynamic_cast<const BeyondBounds*>(&e))
      return Failure("GET " + redactURL(api(path)) + ": " + e.what() + "; refusing it");
    return Failure("GET " + redactURL(api(path)) + " answered something that is not the documented shape: " + e.what());
  }

  /// The request for `method` at the admin API `path`, with the headers of every request.
  HttpRequest request(const std::string& method, std::string_view path, const std::optional<OrderedJson>& body) const;

  /// The message for a request that a redirect (`status`, `location`) moved to where it was not carried
  /// out, `why` said after the location: what happened, and what to do — the base URL to use, else
  /// `otherwise` when not empty.
  std::string movedMessage(const HttpRequest& request, long status, const std::string& location, std::string_view why,
                           std::string_view otherwise) const;

  Transport transport_;
};

/// Decodes an answer into a record or list. Throws Failure for an empty or malformed body.
template <class T>
T decode(std::string_view body) {
  try {
    return decodeAs<T>(body);
  } catch (const DecodeError& e) {
    throw Failure(std::string("the instance answered something that is not the documented shape: ") + e.what());
  }
}

}  // namespace quarnel
