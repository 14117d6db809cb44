// The HTTP transport: the program's one user of libcurl. One transport serves a whole run, so the
// admin client and the doctor's probes share its connections.
//
// It sets every transfer's options; keeps the credential rule (Authorization goes only to the first
// URL's scheme, port and host, or to DNS names below it); takes each redirect step itself (http and
// https only; writes are not re-sent on 301–303); takes proxies from the environment; and sorts
// failures into no answer / answer cut short / refused redirect / proxy (whatever failed before the
// instance answered, outside a tunnel). An answer longer than the request's limit is marked, and the
// client refuses it as too large. (url.cpp uses libcurl's URL parser, not its transfers.)
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.h"
#include "trust.h"
#include "url.h"

typedef struct x509_st X509;
struct stack_st_X509;

namespace quarnel {

/// No answer: no connection, a TLS failure, a time-out, too many redirects, a refused redirect. The
/// message is the reason, with any password of a URL in it redacted.
class TransportError : public std::runtime_error {
 public:
  explicit TransportError(const std::string& reason, std::string proxy = {})
      : std::runtime_error(reason), Proxy(std::move(proxy)) {}

  /// The proxy at which the request failed and where it was configured, its password redacted
  /// ("http://ops:[redacted]@proxy:3128 from env https_proxy"); empty when the proxy is not to blame.
  std::string Proxy;
};

/// The status and headers of an answer arrived, but its body broke off.
class AnswerBrokeOff : public TransportError {
 public:
  using TransportError::TransportError;
};

/// The server's certificate chain or host name was refused while the connection was set up, so no
/// request was sent. Holds what the server presented, for a closer look that trusts none of it.
class CertificateRefused : public TransportError {
 public:
  CertificateRefused(const std::string& reason, std::shared_ptr<X509> certificate,
                     std::shared_ptr<stack_st_X509> presentedChain)
      : TransportError(reason), Certificate(std::move(certificate)), PresentedChain(std::move(presentedChain)) {}

  /// The server's leaf certificate, and every certificate it sent, its leaf first.
  std::shared_ptr<X509> Certificate;
  std::shared_ptr<stack_st_X509> PresentedChain;
};

/// A 3xx answer to a request other than GET that is not followed: a 301, 302 or 303, which would repeat
/// the request as a GET without its body, and any other (300, 304, a 307 without a Location), which
/// does not carry the request anywhere. Either would read as success while nothing was changed.
class RedirectRefused : public TransportError {
 public:
  RedirectRefused(long status, std::string location)
      : TransportError("redirected (" + std::to_string(status) + ")"), Status(status), Location(std::move(location)) {}

  long Status;
  /// The absolute URL the answer pointed to, as given (not redacted); empty when it named none.
  std::string Location;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  /// "Name: value" lines.
  std::vector<std::string> headers;
  std::optional<std::string> body;
  /// The overall limit, redirects and the reading of the answer included.
  std::chrono::milliseconds timeout{30000};
  /// Follow up to 10 redirects to http and https URLs: a GET follows every one, other methods only 307
  /// and 308 with a Location (RedirectRefused for any other 3xx). "Authorization" goes only to the first
  /// URL's scheme and port, on its host or a DNS name below it.
  bool followRedirects = true;
  /// Answer bytes kept; the rest is not read (HttpResponse::cutShort says there was more).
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
  /// The body was longer than the request's maxBody: only that much of it was read.
  bool cutShort = false;
  /// The connection had served an earlier request of this run.
  bool reused = false;
  /// The proxy the final request went through, described as TransportError::Proxy; empty when direct.
  std::string proxy;
  /// The redirect (status, Location) that led to where the request's "Authorization" was not sent;
  /// status 0 when it went wherever the request went.
  long withheldByStatus = 0;
  std::string withheldAt;
  /// The server's leaf certificate, when asked for and the connection was TLS.
  std::shared_ptr<X509> certificate;
  /// The certificates the server sent, its leaf first, alongside `certificate`.
  std::shared_ptr<stack_st_X509> presentedChain;

  /// The value of the first header named `name` (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
};

/// Whether `text` can go into a header line: it holds no control character, which could end the line
/// and add headers of its own.
bool fitsInHeader(std::string_view text);

class Transport {
 public:
  explicit Transport(const Platform& platform);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  /// Sends `request` and reads the answer. Throws TransportError when no answer arrives (AnswerBrokeOff
  /// when its body breaks off, RedirectRefused for a redirect that is not followed).
  HttpResponse perform(const HttpRequest& request);

  /// Writes the request traces that QUARNEL_DEBUG asks for to `sink` (the run's standard error).
  void traceTo(std::ostream& sink);

  /// Holds every later request to at most `limit`, whatever time-out it asks for.
  void capTimeouts(std::chrono::milliseconds limit);

  /// The certificate authorities every connection of this transport trusts (SSL_CERT_FILE,
  /// SSL_CERT_DIR, else the system's), read once.
  const std::shared_ptr<const TrustStore>& trust() const;

  /// Trusts what `other` trusts, through the same store, read once for both.
  void trustAs(const Transport& other);

  /// Asks `giveUp`, at least about once a second while a later request is in flight, whether to
  /// abandon it, which then fails as a TransportError; null asks nothing.
  void abandonWhen(std::function<bool()> giveUp);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarnel
