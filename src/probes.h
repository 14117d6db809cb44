// The live probes of the deployment checklist: the instance's health endpoint, a site's public
// hostnames, its gate page and the certificates they present.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "http.h"
#include "json.h"
#include "timestamp.h"

namespace quarnel {

class Client;
struct Site;

/// The certificate authorities that a server's chain must lead to, the same the connections trust:
/// those of SSL_CERT_FILE and SSL_CERT_DIR, each in place of the system's.
class TrustedCAs {
 public:
  /// The authorities of `file` and `directory`; an empty one stands for the system's.
  TrustedCAs(std::string file, std::string directory);
  /// The authorities of `store`, shared with the connections that use it.
  explicit TrustedCAs(std::shared_ptr<const TrustStore> store);

  /// Why the certificates a server `presented` (its leaf first) do not lead from `leaf` to one of
  /// these authorities, in plain words; nothing when they do. Validity dates are not looked at.
  std::optional<std::string> distrust(X509* leaf, stack_st_X509* presented) const;

 private:
  std::shared_ptr<const TrustStore> store_;
};

/// What the health endpoint answers.
struct Health {
  std::string Status;
  std::string Version;
  static const RecordShape<Health>& shape() {
    static const auto s = RecordShape<Health>().field("status", &Health::Status).field("version", &Health::Version);
    return s;
  }
};

/// The instance's version as its health endpoint reports it ("-" when blank). Throws Failure
/// ("<url> unreachable: …", "<url> answered <status>", …) or URLError for a base URL that does not parse.
std::string probeHealth(Client& client);

/// The HTTP client of the hostname probes: the admin client's transport and TLS setting, 20 seconds
/// per exchange, redirects not followed, answer bodies read up to 64 KiB, never a token.
class ProbeClient {
 public:
  explicit ProbeClient(Client& admin);

  /// A GET of `url` as a browser opens it, naming `hostname` in its Host header (in ASCII form).
  /// Throws URLError when `url` does not parse or `hostname` has no ASCII form.
  HttpRequest request(const std::string& url, const std::string& hostname) const;

  /// Sends `request`. Throws TransportError when no answer arrives.
  HttpResponse send(const HttpRequest& request);

  /// The authorities the transport trusts.
  const TrustedCAs& trusted() const { return trusted_; }

 private:
  Transport& transport_;
  bool insecure_;
  TrustedCAs trusted_;
};

/// The rows of every hostname of `site`, in record order: "gate on <host>", then "certificate for
/// <host>" for an answer over TLS, then "gate page renders" when the first hostname redirects to the
/// gate. With `viaBase` each request goes to the instance base URL and names the hostname only in its
/// Host header. Certificates are judged at the time `clock` gives.
/// `started` is told each probe before its request goes out.
std::vector<Check> probeHosts(Client& client, const Site& site, bool viaBase, const Clock& clock,
                              const CheckStarted& started = {});

/// The rows of `hostname` whose server at `target` presented a certificate that the connection
/// `refused`: the gate row says it is not trusted, and the certificate row says why, judged from
/// what the server presented as certificateCheck judges it at `now`.
std::vector<Check> refusedCertificateRows(const std::string& hostname, const std::string& target,
                                          const CertificateRefused& refused, const TrustedCAs& trusted, Timestamp now);

/// Judges the answer of `hostname` to its probe: the gate, the upstream served without a gate, or an
/// error page of the instance.
Check classifyProbe(const Client& client, const Site& site, const std::string& hostname, const HttpResponse& answer);

/// Loads the gate page that the answer to `probeRequest` pointed at with `location`, and judges
/// whether it renders a form.
Check gatePageCheck(ProbeClient& probe, const HttpRequest& probeRequest, const std::string& location,
                    const std::string& hostname);

/// Judges the certificates `answer` came with for `hostname` at `now`: the leaf's names, then whether
/// the chain leads to one of the `trusted` authorities, then the leaf's expiry.
Check certificateCheck(const std::string& hostname, const HttpResponse& answer, const TrustedCAs& trusted,
                       Timestamp now);

}  // namespace quarnel
