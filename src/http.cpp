#include "http.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "allocator.h"
#include "hostname.h"
#include "libcurl.h"
#include "no_proxy.h"
#include "text.h"
#include "trace.h"

namespace quarnel {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int maxRedirects = 10;

/// Answers at least this long are held in memory backed by huge pages.
constexpr size_t hugeAnswer = 1 << 20;

/// A curl_slist that frees itself.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() {
    if (list_) libcurl().slistFreeAll(list_);
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& line) { list_ = libcurl().slistAppend(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

/// What the callbacks of one transfer collect.
struct Transfer {
  CURL* easy;
  size_t maxBody;
  bool wantCertificate;
  bool truncated = false;
  HttpResponse response;
  /// The request line and headers as sent, collected only for a trace.
  std::vector<std::string> sentHeaders;
  /// The header lines of the request, alive until the transfer ends.
  HeaderList headers;
  /// A final (not interim) status line has arrived.
  bool answered = false;
  /// Bytes arrived with no status line before them; whether they were HTTP/2 frames.
  bool headless = false;
  bool http2Frames = false;
};

/// Whether `data` begins with an HTTP/2 frame of the connection itself (stream 0), SETTINGS or GOAWAY:
/// what a server that speaks only HTTP/2 sends to a request of HTTP/1.1.
bool beginsWithHTTP2Frame(std::string_view data) {
  constexpr char settings = 0x04;
  constexpr char goAway = 0x07;
  constexpr size_t frameHeader = 9;
  if (data.size() < frameHeader || (data[3] != settings && data[3] != goAway)) return false;
  return (data.substr(5, 4) == std::string_view("\0\0\0\0", 4));
}

/// Makes room for an answer whose length the server announced (up to the limit), so that a large
/// body is neither copied nor paged in twice as it grows.
void reserveAnnounced(Transfer& t) {
  curl_off_t announced = -1;
  if (libcurl().easyGetinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0) {
    return;
  }
  const size_t length = std::min(static_cast<size_t>(announced), t.maxBody);
  // Room for the answer, the records decoded from it and the output made of them.
  if (length >= hugeAnswer) preferHugePages(4 * length);
  t.response.body.reserve(length);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->answered) {
    // Not HTTP/1: nothing of it is kept.
    t->headless = true;
    t->http2Frames = beginsWithHTTP2Frame(std::string_view(data, n));
    return 0;
  }
  if (t->response.body.empty()) reserveAnnounced(*t);
  const size_t room = t->maxBody - t->response.body.size();
  if (n > room) {
    t->response.body.append(data, room);
    t->truncated = true;
    return 0;  // stop reading: the rest of the answer is not wanted
  }
  t->response.body.append(data, n);
  return n;
}

void captureCertificate(Transfer& t) {
  const curl_tlssessioninfo* info = nullptr;
  if (libcurl().easyGetinfo(t.easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
    return;
  }
  const SSL* ssl = static_cast<SSL*>(info->internals);
  if (X509* cert = SSL_get1_peer_certificate(ssl)) t.response.certificate.reset(cert, X509_free);
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
  if (STACK_OF(X509)* chain = sent ? X509_chain_up_ref(sent) : nullptr) {
    t.response.presentedChain.reset(chain, [](STACK_OF(X509) * held) { sk_X509_pop_free(held, X509_free); });
  }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->wantCertificate && !t->response.certificate) captureCertificate(*t);
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (startsWith(line, "HTTP/")) {
    t->response.headers.clear();  // a new answer begins (after an interim 1xx)
    const size_t code = line.find(' ');
    t->answered = code != std::string_view::npos && line.substr(code + 1, 1) != "1";
  } else if (!line.empty()) {
    t->response.headers.emplace_back(line);
  }
  return n;
}

/// Keeps the request line and headers that libcurl sends.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* sent = static_cast<std::vector<std::string>*>(user);
  for (const std::string_view piece : split(std::string_view(data, size), '\n')) {
    const std::string_view line = trim(piece);
    if (!line.empty()) sent->emplace_back(line);
  }
  return 0;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// The only schemes a request or a redirect may use: others would let an answer make the program read
/// local files or talk to other services.
constexpr const char* allowedProtocols = "http,https";

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

/// Whether `host` (as libcurl spells a parsed URL's host) is an IP address rather than a DNS name: an
/// IPv6 literal in brackets, or a name whose last label is a number, which resolvers and browsers read
/// as an IPv4 address.
bool isAddress(std::string_view host) {
  if (startsWith(host, "[")) return true;
  std::string_view last = host.substr(host.rfind('.') + 1);
  const bool hex = startsWith(asciiLower(last), "0x");
  if (hex) last.remove_prefix(2);
  return !last.empty() && std::all_of(last.begin(), last.end(),
                                      [hex](char c) { return hex ? hexValue(c) >= 0 : (c >= '0' && c <= '9'); });
}

/// Whether `host` is `base` or a DNS name below it ("api.example.com" below "example.com", never
/// "evilexample.com"). An address has nothing below it: "evil.127.0.0.2" is a name anyone can register
/// records for, not part of 127.0.0.2.
bool isSameOrBelow(std::string_view host, std::string_view base) {
  if (host == base) return true;
  if (isAddress(base)) return false;
  return host.size() > base.size() + 1 && host.ends_with(base) && host[host.size() - base.size() - 1] == '.';
}

/// Whether a request to `to` may carry the credentials meant for `first`: the same scheme and port,
/// on the same host or one below it. So a token given for https never travels over plain http, nor
/// to another service of the same host.
bool mayCarryCredentials(const Origin& to, const Origin& first) {
  return to.scheme == first.scheme && to.port == first.port && isSameOrBelow(to.host, first.host);
}

bool isCredentialHeader(std::string_view line) { return asciiLower(line.substr(0, 14)) == "authorization:"; }

bool carriesCredentials(const HttpRequest& request) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const std::string& line) { return isCredentialHeader(line); });
}

/// The request's header lines for a hop to `to`, credentials only where they may go. A line holding a
/// control character would smuggle further headers into the request: nothing is sent then.
void addRequestHeaders(HeaderList& list, const HttpRequest& request, const Origin& to, const Origin& first) {
  const bool credentials = mayCarryCredentials(to, first);
  for (const std::string& line : request.headers) {
    if (!fitsInHeader(line)) throw TransportError("a request header holds a control character; nothing was sent");
    if (credentials || !isCredentialHeader(line)) list.add(line);
  }
  list.add("Expect:");
}

/// The origin of `url`, or an empty one when it does not parse (libcurl then refuses the request with
/// its own reason).
Origin originOf(const std::string& url) {
  try {
    return urlOrigin(url);
  } catch (const URLError&) {
    return {};
  }
}

/// `url` as it is requested: its host in ASCII form. A host that has none cannot be requested.
std::string wireURL(const std::string& url) {
  try {
    return withASCIIHost(url);
  } catch (const URLError& e) {
    throw TransportError(e.what());
  }
}

/// The proxy configured for one scheme.
struct ProxySetting {
  std::string url;
  /// The environment variable it came from.
  std::string variable;
};

/// A proxy setting as libcurl reads it: without a scheme, an http proxy.
std::string withProxyScheme(std::string value) {
  if (value.find("://") == std::string::npos) return "http://" + value;
  return value;
}

/// The proxy the environment names for `scheme`, by the variables and precedence libcurl uses (only
/// the lower-case http_proxy, which a web server's CGI environment cannot set). Read through the
/// platform, so that the program knows which proxy a request went through and can name it.
ProxySetting proxyFor(const Platform& platform, const std::string& scheme) {
  std::vector<std::string> names = {scheme + "_proxy"};
  if (scheme == "https") names.push_back("HTTPS_PROXY");
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const std::string& name : names) {
    if (std::string value = platform.getenv(name); !value.empty()) return {withProxyScheme(std::move(value)), name};
  }
  return {};
}

/// One request on the wire: the URL, method and body of the current hop, and the run's settings.
struct Hop {
  const HttpRequest& request;
  std::string url;
  std::string method;
  std::optional<std::string> body;
  ProxySetting proxy;
};

/// The proxy as messages name it: "http://ops:[redacted]@proxy:3128 from env https_proxy".
std::string describe(const ProxySetting& proxy) {
  return proxy.url.empty() ? "" : fmt::format("{} from env {}", redactURL(proxy.url), proxy.variable);
}

std::string noProxyList(const Platform& platform) {
  const std::string lower = platform.getenv("no_proxy");
  return lower.empty() ? platform.getenv("NO_PROXY") : lower;
}

/// The certificates a server presented during a handshake: its leaf, and all it sent, leaf first.
struct PresentedChain {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<STACK_OF(X509)> chain;
};

/// Verifies the chain in `context` as OpenSSL would, keeping what the server presented in the
/// PresentedChain `kept` points to, so that a refused certificate can be explained afterwards.
int verifyKeepingChain(X509_STORE_CTX* context, void* kept) {
  auto* presented = static_cast<PresentedChain*>(kept);
  if (X509* leaf = X509_STORE_CTX_get0_cert(context); leaf && X509_up_ref(leaf) == 1) {
    presented->certificate.reset(leaf, X509_free);
  }
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context)) {
    presented->chain.reset(X509_chain_up_ref(sent), [](STACK_OF(X509) * held) { sk_X509_pop_free(held, X509_free); });
  }
  return X509_verify_cert(context);
}

}  // namespace

bool fitsInHeader(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  const std::string wanted = asciiLower(name) + ":";
  for (const std::string& line : headers) {
    if (asciiLower(line.substr(0, wanted.size())) == wanted) return std::string(trim(line.substr(wanted.size())));
  }
  return std::nullopt;
}

struct Transport::State {
  CURL* easy = nullptr;
  std::shared_ptr<const TrustStore> trust;
  /// What the server of the latest connection set up presented, kept whether or not it was trusted.
  PresentedChain presented;
  HeaderList connectTo;
  bool hasConnectTo = false;
  ProxySetting httpProxy;
  ProxySetting httpsProxy;
  std::string noProxy;
  Tracer tracer;
  std::optional<std::chrono::milliseconds> timeoutCap;
  std::function<bool()> giveUp;

  /// The proxy a request to `url` goes through; an empty url when it goes direct.
  ProxySetting proxyOf(const std::string& url) const {
    const Origin origin = originOf(url);
    const ProxySetting& proxy = origin.scheme == "https" ? httpsProxy : httpProxy;
    return bypassesProxy(origin.host, noProxy) ? ProxySetting{} : proxy;
  }

  /// Hands each new TLS connection the run's trust store in place of one libcurl would read from
  /// files, and keeps the chain its server presents.
  static CURLcode onTLSContext(CURL*, void* context, void* self) {
    auto* state = static_cast<State*>(self);
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set1_cert_store(tls, state->trust->get());
    SSL_CTX_set_cert_verify_callback(tls, verifyKeepingChain, &state->presented);
    return CURLE_OK;
  }

  /// Verifies the hop's server against the run's trust store: libcurl reads no file of its own.
  static void useTrustStore(CURL* easy, State* state) {
    const LibCurl& curl = libcurl();
    curl.easySetopt(easy, CURLOPT_CAINFO, nullptr);
    curl.easySetopt(easy, CURLOPT_CAPATH, nullptr);
    curl.easySetopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTLSContext);
    curl.easySetopt(easy, CURLOPT_SSL_CTX_DATA, state);
  }

  /// Sets what the hop needs of the run's settings: headers, TLS, routes, proxy, tracing.
  void setConnectionOptions(const Hop& hop, Transfer& t, const Origin& first) {
    const LibCurl& curl = libcurl();
    addRequestHeaders(t.headers, hop.request, originOf(hop.url), first);
    curl.easySetopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
    if (hop.request.insecure) {
      curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!hop.request.insecure) useTrustStore(easy, this);
    if (hasConnectTo) curl.easySetopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
    // The proxy was chosen from the platform's environment; libcurl must not choose again from its own.
    curl.easySetopt(easy, CURLOPT_PROXY, hop.proxy.url.c_str());
    curl.easySetopt(easy, CURLOPT_NOPROXY, "");
    // The proxy's answer to CONNECT is not the instance's: it must not count as the answer having begun.
    curl.easySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (tracer.wantsHeaders()) {
      curl.easySetopt(easy, CURLOPT_VERBOSE, 1L);
      curl.easySetopt(easy, CURLOPT_DEBUGFUNCTION, onDebug);
      curl.easySetopt(easy, CURLOPT_DEBUGDATA, &t.sentHeaders);
    }
  }

  /// Reads the status of the answer `t` holds and traces it.
  void finishAnswer(Transfer& t, TracedRequest& trace) {
    libcurl().easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    long newConnections = 0;
    libcurl().easyGetinfo(t.easy, CURLINFO_NUM_CONNECTS, &newConnections);
    t.response.reused = newConnections == 0;
    trace.status = t.response.status;
    trace.bytes = t.response.body.size();
    trace.reused = t.response.reused;
    if (tracer.wantsHeaders()) trace.answerHeaders = t.response.headers;
    tracer.answered(trace);
  }
};

Transport::Transport(const Platform& platform) : state_(std::make_unique<State>()) {
  state_->easy = libcurl().easyInit();
  state_->trust =
      std::make_shared<const TrustStore>(TrustSources{platform.getenv("SSL_CERT_FILE"), platform.getenv("SSL_CERT_DIR"),
                                                      platform.systemCAFile, platform.systemCADirectory});
  for (const std::string& route : platform.connectTo) state_->connectTo.add(route);
  state_->hasConnectTo = !platform.connectTo.empty();
  state_->httpProxy = proxyFor(platform, "http");
  state_->httpsProxy = proxyFor(platform, "https");
  state_->noProxy = noProxyList(platform);
  state_->tracer = Tracer(traceOptions(platform.getenv("QUARNEL_DEBUG")));
  state_->timeoutCap = platform.requestTimeLimit;
}

Transport::~Transport() { libcurl().easyCleanup(state_->easy); }

void Transport::traceTo(std::ostream& sink) { state_->tracer.attach(sink); }

void Transport::capTimeouts(std::chrono::milliseconds limit) { state_->timeoutCap = limit; }

const std::shared_ptr<const TrustStore>& Transport::trust() const { return state_->trust; }

void Transport::abandonWhen(std::function<bool()> giveUp) { state_->giveUp = std::move(giveUp); }

void Transport::trustAs(const Transport& other) { state_->trust = other.state_->trust; }

namespace {

/// libcurl's progress callback: non-zero, which abandons the transfer, once `giveUp` says so.
int askGiveUp(void* giveUp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<std::function<bool()>*>(giveUp))() ? 1 : 0;
}

/// Has libcurl ask `giveUp` whether to abandon the transfer, when it is set.
void setGiveUp(CURL* easy, std::function<bool()>& giveUp) {
  if (!giveUp) return;
  const LibCurl& curl = libcurl();
  curl.easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl.easySetopt(easy, CURLOPT_XFERINFOFUNCTION, askGiveUp);
  curl.easySetopt(easy, CURLOPT_XFERINFODATA, &giveUp);
}

/// What libcurl needs to send `hop` and hand its answer to `t`.
void setTransferOptions(CURL* easy, const Hop& hop, Transfer& t, long timeoutMs, char* errorText) {
  const LibCurl& curl = libcurl();
  curl.easySetopt(easy, CURLOPT_URL, hop.url.c_str());
  curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, allowedProtocols);
  curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols);
  curl.easySetopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // An answer without a status line reaches onBody, which tells HTTP/2 frames from other bytes.
  curl.easySetopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
  curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl.easySetopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl.easySetopt(easy, CURLOPT_WRITEDATA, &t);
  curl.easySetopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easySetopt(easy, CURLOPT_HEADERDATA, &t);
  if (hop.method == "GET" && !hop.body) {
    curl.easySetopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl.easySetopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.body) {
      curl.easySetopt(easy, CURLOPT_POSTFIELDS, hop.body->data());
      curl.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    }
  }
}

/// Where the answer of `hop` sends the request next; nothing when the answer is final.
std::optional<std::string> redirectTarget(CURL* easy, const Hop& hop, const HttpResponse& answer) {
  if (!hop.request.followRedirects || !isRedirect(answer.status)) return std::nullopt;
  const std::optional<std::string> location = answer.header("Location");
  if (!location) return std::nullopt;
  const char* resolved = nullptr;
  libcurl().easyGetinfo(easy, CURLINFO_REDIRECT_URL, &resolved);
  const std::string target = resolved ? resolved : *location;
  const std::string scheme = urlScheme(target);
  if (!scheme.empty() && !isWebScheme(scheme)) {
    throw TransportError(fmt::format("refused the redirect to {}: a {} URL (only http and https are followed)",
                                     redactURL(target), quote(scheme)));
  }
  if (!resolved || scheme.empty()) {
    throw TransportError(fmt::format("the redirect's Location {} is not a URL", quote(redactURL(*location))));
  }
  const bool changesMethod = answer.status == 301 || answer.status == 302 || answer.status == 303;
  if (changesMethod && hop.method != "GET") throw RedirectRefused(answer.status, target);
  return target;
}

/// The absolute URL the last answer's Location names, as libcurl resolved it; empty when it names none.
std::string redirectURL(CURL* easy) {
  const char* resolved = nullptr;
  libcurl().easyGetinfo(easy, CURLINFO_REDIRECT_URL, &resolved);
  return resolved ? resolved : "";
}

/// Whether `answer`, final for `hop`, is a redirect that a write was not carried through: any 3xx
/// (300, 304, 305, a 307 or 308 without a Location) to a request other than GET, where nothing was changed.
bool leavesWriteUndone(const Hop& hop, const HttpResponse& answer) {
  return hop.request.followRedirects && hop.method != "GET" && answer.status >= 300 && answer.status < 400;
}

/// Throws the error for a transfer that failed with `rc`; libcurl's reason is scrubbed of the
/// passwords in the URLs it may quote.
[[noreturn]] void throwTransferFailure(CURL* easy, CURLcode rc, const char* errorText, const Hop& hop, bool answered,
                                       const PresentedChain& presented) {
  std::string reason = errorText[0] ? errorText : libcurl().easyStrerror(rc);
  for (const std::string& url : {hop.proxy.url, hop.url, hop.request.url}) reason = scrubURL(reason, url);
  long proxyAnswer = 0;
  libcurl().easyGetinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer);
  // Through a proxy, everything before the instance's answer is the proxy's doing (it is the peer:
  // no connection, its TLS, its silence, its refusal of CONNECT, bytes of another protocol), except
  // what fails inside a tunnel it opened.
  const bool tunnelled = proxyAnswer == 200;
  const bool atProxy = !hop.proxy.url.empty() && !tunnelled && (proxyAnswer != 0 || !answered);
  if (atProxy) throw TransportError(reason, describe(hop.proxy));
  if (rc == CURLE_PEER_FAILED_VERIFICATION && presented.certificate) {
    throw CertificateRefused(reason, presented.certificate, presented.chain);
  }
  if (answered) throw AnswerBrokeOff(reason);
  throw TransportError(reason);
}

/// Why an answer without a status line is refused: in plain words for HTTP/2 frames, else as libcurl
/// words any answer of HTTP/0.9.
const char* headlessReason(bool http2Frames) {
  if (http2Frames) {
    return "the server answered in HTTP/2 frames without TLS, where quarnel speaks HTTP/1.1 — use its https:// URL "
           "or a port that speaks HTTP/1.1";
  }
  return "Received HTTP/0.9 when not allowed";
}

/// The trace of `hop`, whose transfer began at `started`.
TracedRequest traceOf(const Hop& hop, SteadyClock::time_point started, Transfer& t) {
  TracedRequest trace;
  trace.method = hop.method;
  trace.url = hop.url;
  trace.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
  trace.sentHeaders = std::move(t.sentHeaders);
  return trace;
}

}  // namespace

HttpResponse Transport::perform(const HttpRequest& request) {
  CURL* easy = state_->easy;
  const auto timeout = state_->timeoutCap ? std::min(request.timeout, *state_->timeoutCap) : request.timeout;
  const auto deadline = SteadyClock::now() + timeout;
  const std::string url = wireURL(request.url);
  const Origin first = originOf(url);
  Hop hop{request, url, request.method, request.body, state_->proxyOf(url)};
  long withheldByStatus = 0;
  std::string withheldAt;
  for (int hops = 0;; ++hops) {
    libcurl().easyReset(easy);  // keeps the connection, DNS and TLS session caches
    Transfer t{easy, request.maxBody, request.wantCertificate, false, {}, {}, {}, false, false, false};
    char errorText[CURL_ERROR_SIZE] = "";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    setTransferOptions(easy, hop, t, static_cast<long>(std::max<long long>(left, 1)), errorText);
    state_->setConnectionOptions(hop, t, first);
    setGiveUp(easy, state_->giveUp);
    const auto started = SteadyClock::now();
    state_->presented = {};
    const CURLcode rc = libcurl().easyPerform(easy);
    TracedRequest trace = traceOf(hop, started, t);
    if (t.headless) {
      state_->tracer.unanswered(trace);
      throwTransferFailure(easy, CURLE_UNSUPPORTED_PROTOCOL, headlessReason(t.http2Frames), hop, false,
                           state_->presented);
    }
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
      state_->tracer.unanswered(trace);
      throwTransferFailure(easy, rc, errorText, hop, t.answered, state_->presented);
    }
    state_->finishAnswer(t, trace);
    const std::optional<std::string> next = redirectTarget(easy, hop, t.response);
    if (!next && leavesWriteUndone(hop, t.response)) {
      throw RedirectRefused(t.response.status, redirectURL(easy));
    }
    if (!next) {
      t.response.proxy = describe(hop.proxy);
      t.response.cutShort = t.truncated;
      t.response.withheldByStatus = withheldByStatus;
      t.response.withheldAt = std::move(withheldAt);
      return std::move(t.response);
    }
    if (hops + 1 > maxRedirects) throw TransportError("stopped after 10 redirects");
    const std::string nextURL = wireURL(*next);
    if (withheldAt.empty() && carriesCredentials(request) && !mayCarryCredentials(originOf(nextURL), first)) {
      withheldByStatus = t.response.status;
      withheldAt = *next;
    }
    hop.url = nextURL;
    hop.proxy = state_->proxyOf(hop.url);
  }
}

}  // namespace quarnel
