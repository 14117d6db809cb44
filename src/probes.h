// The live probes of the deployment checklist: the instance's health endpoint, a site's public
// hostnames, its gate page and the certificates they present.
#pragma once

#include <string>
#include <vector>

#include "doctor.h"
#include "http.h"
#include "json.h"
#include "timestamp.h"

namespace quarnel {

class Client;
struct Site;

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

  /// A GET of `url` as a browser opens it, naming `hostname` in its Host header. Throws URLError
  /// when `url` does not parse.
  HttpRequest request(const std::string& url, const std::string& hostname) const;

  /// Sends `request`. Throws TransportError when no answer arrives.
  HttpResponse send(const HttpRequest& request);

 private:
  Transport& transport_;
  bool insecure_;
};

/// The rows of every hostname of `site`, in record order: "gate on <host>", then "certificate for
/// <host>" for an answer over TLS, then "gate page renders" when the first hostname redirects to the
/// gate. With `viaBase` each request goes to the instance base URL and names the hostname only in its
/// Host header. Certificates are judged at the time `clock` gives.
std::vector<Check> probeHosts(Client& client, const Site& site, bool viaBase, const Clock& clock);

/// Judges the answer of `hostname` to its probe: the gate, the upstream served without a gate, or an
/// error page of the instance.
Check classifyProbe(const Client& client, const Site& site, const std::string& hostname, const HttpResponse& answer);

/// Loads the gate page that the answer to `probeRequest` pointed at with `location`, and judges
/// whether it renders a form.
Check gatePageCheck(ProbeClient& probe, const HttpRequest& probeRequest, const std::string& location,
                    const std::string& hostname);

/// Judges the leaf `certificate` presented for `hostname` at `now`: its names, then its expiry.
Check certificateCheck(const std::string& hostname, X509* certificate, Timestamp now);

}  // namespace quarnel
