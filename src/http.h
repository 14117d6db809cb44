// The HTTP transport: the program's one user of libcurl. One transport serves a whole run, so the
// admin client and the doctor's probes share its connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform.h"

typedef struct x509_st X509;
struct stack_st_X509;

namespace quarnel {

/// No answer: no connection, a TLS failure, a time-out, too many redirects. The message is the reason.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  /// "Name: value" lines.
  std::vector<std::string> headers;
  std::optional<std::string> body;
  /// The overall limit, redirects and the reading of the answer included.
  std::chrono::milliseconds timeout{30000};
  /// Follow up to 10 redirects; "Authorization" only goes to the first host and hosts below it.
  bool followRedirects = true;
  /// Answer bytes kept; the rest is not read and not reported.
  size_t maxBody = 8 << 20;
  /// Skip the verification of the server's certificate chain and host name.
  bool insecure = false;
  /// Keep the certificate the server presented (also when the connection was reused).
  bool wantCertificate = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  /// "Name: value" lines of the final answer.
  std::vector<std::string> headers;
  /// The connection had served an earlier request of this run.
  bool reused = false;
  /// The server's leaf certificate, when asked for and the connection was TLS.
  std::shared_ptr<X509> certificate;
  /// The certificates the server sent, its leaf first, alongside `certificate`.
  std::shared_ptr<stack_st_X509> presentedChain;

  /// The value of the first header named `name` (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
};

class Transport {
 public:
  explicit Transport(const Platform& platform);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  /// Sends `request` and reads the answer. Throws TransportError when no answer arrives.
  HttpResponse perform(const HttpRequest& request);

  /// Writes the request traces that QUARNEL_DEBUG asks for to `sink` (the run's standard error).
  void traceTo(std::ostream& sink);

  /// Holds every later request to at most `limit`, whatever time-out it asks for.
  void capTimeouts(std::chrono::milliseconds limit);

  /// The file (SSL_CERT_FILE) and directory (SSL_CERT_DIR) of trusted certificate authorities that
  /// replace the system's; empty when not set.
  const std::string& caFile() const;
  const std::string& caDirectory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A text that does not parse as an absolute URL; the message says why.
class URLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The host name of `url` in lower case, without port; empty when it cannot be parsed.
std::string urlHost(const std::string& url);

/// Throws URLError unless `url` parses as an absolute URL.
void checkURL(const std::string& url);

/// `reference` resolved against the absolute URL `base`, as a browser follows a Location header.
/// Throws URLError when either does not parse.
std::string resolveURL(const std::string& base, const std::string& reference);

/// `base` with `element` appended to its path, the joined path cleaned of doubled slashes and "."
/// and ".." segments; query and fragment stay. Throws URLError when `base` does not parse.
std::string joinURLPath(const std::string& base, const std::string& element);

/// The decoded path of the absolute URL `url`, without query or fragment. Throws URLError.
std::string urlPath(const std::string& url);

}  // namespace quarnel
