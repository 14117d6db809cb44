/*
 * Probes a running instance over HTTP and turns the outcome into check rows. For each hostname of
 * a site, probeHosts builds a request with ProbeClient, sends it, and hands the answer to
 * classifyProbe and, when a certificate came along, to certificateCheck; a redirect to the gate
 * from the first hostname also leads to gatePageCheck. Transport failures there become rows, while
 * probeHealth reports them by throwing Failure. The OpenSSL helpers read names, dates and chains,
 * and TrustedCAs verifies a chain itself so that a refusal can be explained in words.
 */
#include "probes.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "client.h"
#include "errors.h"
#include "hostname.h"
#include "json.h"
#include "site_records.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr size_t probeBodyLimit = size_t{64} * 1024;
constexpr std::chrono::seconds probeTimeout{20};
constexpr int64_t secondsPerDay = int64_t{24} * 60 * 60;
constexpr int64_t nanosPerSecond = 1'000'000'000;
constexpr int64_t certificateWarningDays = 14;

/// Where the instance sends a visitor who has not passed the gate yet.
std::string gatePath(const Client& client) { return client.Prefix + "/gate"; }

// Searches the whole Location header, so a relative and an absolute redirect both match, whatever
// query follows. The status is not looked at. A true result implies that Location is present,
// which callers rely on when they dereference it.
bool redirectsToGate(const Client& client, const HttpResponse& answer) {
  return answer.header("Location").value_or("").find(gatePath(client)) != std::string::npos;
}

/// The moment `time` stands for.
Timestamp instantOf(const ASN1_TIME* time) {
  std::tm fields{};
  ASN1_TIME_to_tm(time, &fields);
  // A tm counts years from 1900 and months from 0: 126 and 8 become 2026 and 9.
  return fromCivil(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                   fields.tm_sec);
}

/// The UTC date of `t` as YYYY-MM-DD.
std::string dateOf(Timestamp t) {
  const Civil c = toCivil(t);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

/// The nanoseconds from `from` to `to`.
int64_t nanosBetween(Timestamp from, Timestamp to) {
  // The difference of the nanos may be negative and still adds up: from 1.9 s to 3.1 s it is 2 s
  // less 0.8 s, so 1.2 s.
  return (to.seconds - from.seconds) * nanosPerSecond + (to.nanos - from.nanos);
}

/// The first common name in `name`; empty when it has none.
std::string commonNameIn(const X509_NAME* name) {
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return "";
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer, so it has to be released with OPENSSL_free once copied; a
  // negative length means the conversion failed.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return "";
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

/// The first common name of the certificate's subject; empty when it has none.
std::string commonName(X509* certificate) { return commonNameIn(X509_get_subject_name(certificate)); }

/// `name` as an operator recognises it: its common name, else its whole one-line form, quoted.
std::string shownName(const X509_NAME* name) {
  std::string text = commonNameIn(name);
  // A common name of nothing but blanks would tell the reader nothing, so it counts as missing.
  // The one-line form is cut to fit the buffer.
  if (trim(text).empty()) {
    char line[256] = "";
    X509_NAME_oneline(name, line, sizeof line);
    text = line;
  }
  return quote(text);
}

/// Why verification stopped with `error` at `certificate` (when it names one), for someone who runs
/// the server.
std::string distrustReason(int error, X509* certificate) {
  // The reasons below quote a name from the certificate; without one, only OpenSSL's own text is
  // left.
  if (!certificate) return X509_verify_cert_error_string(error);
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "the chain leads to " + shownName(X509_get_subject_name(certificate)) + ", which is not a trusted CA";
    // Here the chain stopped at `certificate` because the one above it was not found, so the
    // issuer's name is shown rather than the subject's.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return "unknown issuer " + shownName(X509_get_issuer_name(certificate)) +
             " — the server did not send its intermediate certificate, or the issuer is not a trusted CA";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "the signature on " + shownName(X509_get_subject_name(certificate)) + " does not verify";
    case X509_V_ERR_INVALID_CA:
      return shownName(X509_get_subject_name(certificate)) + " signs the chain but is not a CA certificate";
    case X509_V_ERR_INVALID_PURPOSE:
      return shownName(X509_get_subject_name(certificate)) + " is not meant for TLS servers";
    default: return X509_verify_cert_error_string(error);
  }
}

/// The DNS names of the certificate's subjectAltName, in order.
std::vector<std::string> dnsNames(X509* certificate) {
  std::vector<std::string> names;
  using Names = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;
  // X509_get_ext_d2i returns a newly allocated list that the caller owns, or null when the
  // extension is absent or cannot be read. The names are copied out before it is freed.
  const Names all(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)),
                  GENERAL_NAMES_free);
  if (!all) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(all.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(all.get(), i);
    // A subjectAltName may also hold IP addresses, e-mail addresses and others, whose union
    // members must not be read as dNSName.
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = name->d.dNSName;
    names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<size_t>(ASN1_STRING_length(dns)));
  }
  return names;
}

/// Whether `certificate` names `hostname` in its subjectAltName, one leading wildcard label included.
bool validFor(X509* certificate, const std::string& hostname) {
  // Without the first flag OpenSSL falls back to the common name when there are no DNS names. The
  // second refuses patterns such as "a*.example.test", while "*.example.test" still matches.
  const unsigned flags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
  // The result is 1 for a match, 0 for none and negative for an error, so comparing with 1 makes
  // an error count as no match.
  return X509_check_host(certificate, hostname.data(), hostname.size(), flags, nullptr) == 1;
}

/// Why `certificate` is not valid for `hostname`.
std::string hostnameMismatch(X509* certificate, const std::string& hostname) {
  const std::vector<std::string> names = dnsNames(certificate);
  if (names.empty()) return "certificate is not valid for any names, but wanted to match " + hostname;
  return fmt::format("certificate is valid for {}, not {}", join(names, ", "), hostname);
}

/// What a server in front of the instance said with its own 502, 503 or 504 page, in the admin
/// client's words for such a page: an HTML page titled with its status, holding none of the
/// instance's "upstream-" reasons. Nothing for any other answer.
std::optional<std::string> frontServerPage(const HttpResponse& answer) {
  const long status = answer.status;
  if (status != 502 && status != 503 && status != 504) return std::nullopt;
  // Lower-cased and compared by its start, so "Text/HTML; charset=utf-8" counts as well.
  const std::string type = asciiLower(answer.header("Content-Type").value_or(""));
  if (!type.starts_with("text/html") || answer.body.find("upstream-") != std::string::npos) return std::nullopt;
  const std::string said = htmlPageExplanation(answer.body);
  // For a 502 the explanation has to begin with "502 "; a page titled otherwise is left to the
  // caller's general reading of the status.
  if (!said.starts_with(std::to_string(status) + " ")) return std::nullopt;
  return said + " (an HTML page — probably from a proxy or server in front of the instance)";
}

/// Why a request to `url` got no answer; the proxy it failed at, when it did, named with its variable.
std::string unreachable(const std::string& url, const TransportError& e) {
  if (e.Proxy.empty()) return fmt::format("{} unreachable: {}", redactURL(url), e.what());
  return fmt::format("{} unreachable: the proxy failed: {} — proxy {}", redactURL(url), e.what(), e.Proxy);
}

/// The proxy's refusal of a request to `url` when `answer` is its 407; nothing when it is not.
std::optional<std::string> refusedByProxy(const std::string& url, const HttpResponse& answer) {
  // A 407 counts as the proxy's only when the answer names a proxy; otherwise it is judged like
  // any other status.
  if (answer.status != 407 || answer.proxy.empty()) return std::nullopt;
  return fmt::format("{} unreachable: the proxy failed: it answered 407 proxy authentication required — proxy {}",
                     redactURL(url), answer.proxy);
}

}  // namespace

std::vector<Check> refusedCertificateRows(const std::string& hostname, const std::string& target,
                                          const CertificateRefused& refused, const TrustedCAs& trusted, Timestamp now) {
  // An otherwise empty answer carries the refused certificates, so that certificateCheck explains
  // them by the same rules as those of an accepted connection.
  HttpResponse presented;
  presented.certificate = refused.Certificate;
  presented.presentedChain = refused.PresentedChain;
  return {
      {"gate on " + hostname, "fail",
       fmt::format("{} presented a certificate that is not trusted, so nothing was asked of it", redactURL(target))},
      certificateCheck(hostname, presented, trusted, now)};
}

TrustedCAs::TrustedCAs(std::string file, std::string directory)
    : store_(std::make_shared<const TrustStore>(TrustSources{std::move(file), std::move(directory), "", ""})) {}

TrustedCAs::TrustedCAs(std::shared_ptr<const TrustStore> store) : store_(std::move(store)) {}

std::optional<std::string> TrustedCAs::distrust(X509* leaf, stack_st_X509* presented) const {
  const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                X509_STORE_CTX_free);
  // `presented` only offers certificates for building the chain; trust comes from the store. A
  // check that cannot be set up returns a reason, since an empty result would mean trusted.
  if (!context || X509_STORE_CTX_init(context.get(), store_->get(), leaf, presented) != 1) {
    ERR_clear_error();
    return "the chain could not be checked";
  }
  // Selects the purpose and trust settings for TLS servers, so a certificate issued for another
  // use is refused.
  X509_STORE_CTX_set_default(context.get(), "ssl_server");
  // The expiry has its own rules; a trusted intermediate may end the chain, as it does for the connections.
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(context.get()),
                              X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
  const bool trusted = X509_verify_cert(context.get()) == 1;
  // OpenSSL's error queue belongs to the thread, and leftovers could be taken for failures of a
  // later TLS call. The reason used below is kept in the context, not in the queue.
  ERR_clear_error();
  if (trusted) return std::nullopt;
  // The current certificate is borrowed from the context, so the text is made before the context
  // is freed on return.
  return distrustReason(X509_STORE_CTX_get_error(context.get()), X509_STORE_CTX_get_current_cert(context.get()));
}

std::string probeHealth(Client& client) {
  HttpRequest request;
  request.url = joinURLPath(client.BaseURL, "healthz");
  request.maxBody = probeBodyLimit;
  request.insecure = client.Insecure;
  HttpResponse answer;
  try {
    answer = client.transport().perform(request);
  } catch (const TransportError& e) {
    throw Failure(unreachable(request.url, e));
  }
  // Tested before the status, or a proxy's 407 would be reported as the instance's own answer.
  if (const auto refused = refusedByProxy(request.url, answer)) throw Failure(*refused);
  if (answer.status != 200) throw Failure(fmt::format("{} answered {}", redactURL(request.url), answer.status));
  Health health;
  try {
    health = decodeAs<Health>(answer.body);
  } catch (const DecodeError&) {
    throw Failure(redactURL(request.url) + " answered something that is not quarnel's health probe");
  }
  if (health.Status != "ok")
    throw Failure(fmt::format("{} reports status {}", redactURL(request.url), quote(health.Status)));
  return orDash(std::move(health.Version));
}

// Members are initialised in the order they are declared, so `transport_` is bound before
// `trusted_` asks it for its store. The transport is held by reference and has to outlive this
// object.
ProbeClient::ProbeClient(Client& admin)
    : transport_(admin.transport()), insecure_(admin.Insecure), trusted_(transport_.trust()) {}

HttpRequest ProbeClient::request(const std::string& url, const std::string& hostname) const {
  checkURL(url);
  HttpRequest request;
  request.url = url;
  // Host is set explicitly because the URL may name the base URL's host instead of `hostname`.
  request.headers = {"Host: " + asciiHost(hostname), "Accept: text/html", "Sec-Fetch-Mode: navigate",
                     std::string("User-Agent: ") + userAgent};
  request.timeout = probeTimeout;
  // The redirect itself is the evidence: classifyProbe reads its Location to tell whether the gate
  // is in place.
  request.followRedirects = false;
  request.maxBody = probeBodyLimit;
  request.insecure = insecure_;
  request.wantCertificate = true;
  return request;
}

HttpResponse ProbeClient::send(const HttpRequest& request) { return transport_.perform(request); }

std::vector<Check> probeHosts(Client& client, const Site& site, bool viaBase, const Clock& clock,
                              const CheckStarted& started) {
  ProbeClient probe(client);
  std::vector<Check> rows;
  // Each failure below adds its rows and moves on, so one broken hostname does not keep the others
  // from being probed.
  for (size_t i = 0; i < site.Hosts.size(); ++i) {
    const std::string& hostname = site.Hosts[i];
    const std::string name = "gate on " + hostname;
    if (started) started(name);
    const std::string target = viaBase ? client.BaseURL + "/" : "https://" + hostname + "/";
    // Declared outside the try blocks because gatePageCheck later resolves the redirect against
    // this request's URL.
    HttpRequest request;
    HttpResponse answer;
    try {
      request = probe.request(target, hostname);
    } catch (const URLError& e) {
      rows.push_back({name, "fail", e.what()});
      continue;
    }
    try {
      answer = probe.send(request);
    } catch (const CertificateRefused& e) {
      for (Check& row : refusedCertificateRows(hostname, target, e, probe.trusted(), clock())) {
        rows.push_back(std::move(row));
      }
      continue;
    } catch (const TransportError& e) {
      rows.push_back({name, "fail", unreachable(target, e)});
      continue;
    }
    if (const auto refused = refusedByProxy(target, answer)) {
      rows.push_back({name, "fail", *refused});
      continue;
    }
    rows.push_back(classifyProbe(client, site, hostname, answer));
    // An answer over plain HTTP has no certificate and gets no such row.
    if (answer.certificate) rows.push_back(certificateCheck(hostname, answer, probe.trusted(), clock()));
    // The gate page is loaded at most once per site. If the first hostname fails or does not
    // redirect, later hostnames do not stand in for it.
    if (i == 0 && redirectsToGate(client, answer)) {
      if (started) started("gate page renders");
      rows.push_back(gatePageCheck(probe, request, *answer.header("Location"), hostname));
    }
  }
  return rows;
}

Check classifyProbe(const Client& client, const Site& site, const std::string& hostname, const HttpResponse& answer) {
  const std::string name = "gate on " + hostname;
  const long status = answer.status;
  const bool isPublic = site.Access.Public;
  if (status == 404) {
    return {name, "fail",
            "the instance answered 404: no site claims this Host — DNS or the router points somewhere else"};
  }
  // The instance's own reason in the body sets this 503 apart from the one for a disabled or
  // expired site further down.
  if (status == 503 && answer.body.find("upstream-") != std::string::npos) {
    return {name, "fail",
            fmt::format("503 upstream-not-running: {} does not resolve, or nothing is listening", site.upstreamURL())};
  }
  if (status == 429) return {name, "warn", "429 — the instance is rate limiting this client; the check says nothing"};
  // Has to precede the plain 502, 503 and 504 cases, or a front server's error page would be
  // blamed on the site record or the app.
  if (const auto front = frontServerPage(answer)) return {name, "fail", *front};
  if (status == 502) {
    return {name, "fail", "502 upstream-bad-response: wrong port in the site record, or a non-HTTP listener"};
  }
  if (status == 503) return {name, "fail", "503 — the site is disabled or past expiresAt"};
  if (status == 504) {
    return {name, "fail", "504 upstream-timeout: connected, no answer in time — check the app's own logs"};
  }
  // Has to precede the test for a status below 400: a 302 to the gate would otherwise be reported
  // as the upstream served without one.
  if (redirectsToGate(client, answer)) {
    if (isPublic)
      return {name, "fail", "public site is redirecting to the gate — the record and the instance disagree"};
    return {name, "ok", fmt::format("{} → {}", status, *answer.header("Location"))};
  }
  // Covers redirects that lead elsewhere as well as 200: without the gate in between, either is
  // right only for a public site.
  if (status < 400) {
    if (isPublic) return {name, "ok", fmt::format("{}, served without a gate (public)", status)};
    return {name, "fail",
            fmt::format("{} without a gate — the upstream is being served to anyone with the hostname", status)};
  }
  return {name, "fail", fmt::format("{} {}", status, statusText(status))};
}

Check gatePageCheck(ProbeClient& probe, const HttpRequest& probeRequest, const std::string& location,
                    const std::string& hostname) {
  const std::string name = "gate page renders";
  std::string url;
  std::string path;
  HttpResponse answer;
  try {
    url = resolveURL(probeRequest.url, location);
    path = urlPath(url);
    answer = probe.send(probe.request(url, hostname));
  } catch (const std::runtime_error& e) {
    return {name, "fail", e.what()};
  }
  if (answer.status != 200) return {name, "fail", fmt::format("{} answered {}", path, answer.status)};
  // HTML tag names ignore case, so the body is lower-cased and "<FORM" counts too.
  if (asciiLower(answer.body).find("<form") == std::string::npos) {
    return {name, "warn", path + " answered 200 but has no form — every door may be off"};
  }
  return {name, "ok", path + " answers 200"};
}

Check certificateCheck(const std::string& hostname, const HttpResponse& answer, const TrustedCAs& trusted,
                       Timestamp now) {
  const std::string name = "certificate for " + hostname;
  // The caller must pass an answer that has a certificate. The tests below run in order and the
  // first failure is the one reported, so an untrusted certificate that has also expired is called
  // untrusted.
  X509* certificate = answer.certificate.get();
  std::string wireName;
  try {
    // Certificates hold DNS names in ASCII form, so the match uses that form while the messages
    // keep the hostname as the record spells it.
    wireName = asciiHost(hostname);
  } catch (const URLError& e) {
    return {name, "fail", e.what()};
  }
  if (!validFor(certificate, wireName)) return {name, "fail", hostnameMismatch(certificate, hostname)};
  if (const auto why = trusted.distrust(certificate, answer.presentedChain.get())) {
    return {name, "fail", "not trusted: " + *why};
  }
  const Timestamp notAfter = instantOf(X509_get0_notAfter(certificate));
  const std::string date = dateOf(notAfter);
  const int64_t remaining = nanosBetween(now, notAfter);
  // No time left counts as expired, even at the exact moment of expiry.
  if (remaining <= 0) return {name, "fail", "expired " + date};
  // Division rounds down: 13 days and 23 hours give 13 and a warning, while exactly 14 days pass.
  const int64_t days = remaining / (secondsPerDay * nanosPerSecond);
  if (days < certificateWarningDays) return {name, "warn", fmt::format("expires {} (in {} days)", date, days)};
  const std::string subject = commonName(certificate);
  // The names were matched without the common name, so it may be missing here and is then shown as
  // a dash.
  return {name, "ok", fmt::format("{} until {}", orDash(subject), date)};
}

}  // namespace quarnel
