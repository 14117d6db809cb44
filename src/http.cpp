#include "http.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "libcurl.h"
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
};

/// Asks the kernel to back the next `bytes` of heap with 2 MiB pages where it offers them on request
/// (transparent huge pages in "madvise" mode). Touching a fresh 4 KiB page costs a page fault, which on
/// virtual machines takes 10 to 30 µs: holding a large answer and the records made from it would
/// otherwise cost more than receiving it. The block is taken from the top of the heap and given back
/// at once; with the thresholds main sets, it stays there and the next allocations reuse it.
void preferHugePages(size_t bytes) {
  constexpr uintptr_t hugePage = 2 << 20;
  void* block = std::malloc(bytes);
  if (!block) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(hugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(block);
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
  if (X509* cert = SSL_get1_peer_certificate(static_cast<SSL*>(info->internals))) {
    t.response.certificate.reset(cert, X509_free);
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
  } else if (!line.empty()) {
    t->response.headers.emplace_back(line);
  }
  return n;
}

/// Keeps the request line and headers that libcurl sends.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* sent = static_cast<std::vector<std::string>*>(user);
  const std::string_view block(data, size);
  for (size_t start = 0; start < block.size();) {
    const size_t end = std::min(block.find('\n', start), block.size());
    const std::string_view line = trim(block.substr(start, end - start));
    if (!line.empty()) sent->emplace_back(line);
    start = end + 1;
  }
  return 0;
}

/// libcurl's reason for a URL failure, starting lower case.
std::string urlReason(CURLUcode code) {
  std::string reason = libcurl().urlStrerror(code);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

/// A parsed URL that frees itself.
class ParsedURL {
 public:
  /// Parses the absolute URL `url`. Throws URLError.
  explicit ParsedURL(const std::string& url) : handle_(libcurl().url(), libcurl().urlCleanup) {
    set(CURLUPART_URL, url);
  }

  /// Replaces `part` with `value`; a relative URL resolves against the current one. Throws URLError.
  void set(CURLUPart part, const std::string& value) {
    if (const CURLUcode rc = libcurl().urlSet(handle_.get(), part, value.c_str(), 0); rc != CURLUE_OK) {
      throw URLError(quote(value) + " is not a URL: " + urlReason(rc));
    }
  }

  /// The text of `part`; empty when the URL has none.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    std::string value;
    if (libcurl().urlGet(handle_.get(), part, &text, flags) == CURLUE_OK) value = text;
    libcurl().free(text);
    return value;
  }

 private:
  std::unique_ptr<CURLU, decltype(LibCurl::urlCleanup)> handle_;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrBelow(const std::string& host, const std::string& first) {
  return host == first || (host.size() > first.size() && host.ends_with("." + first));
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  const std::string wanted = asciiLower(name) + ":";
  for (const std::string& line : headers) {
    if (asciiLower(line.substr(0, wanted.size())) == wanted) return std::string(trim(line.substr(wanted.size())));
  }
  return std::nullopt;
}

std::string urlHost(const std::string& url) {
  try {
    return asciiLower(ParsedURL(url).get(CURLUPART_HOST));
  } catch (const URLError&) {
    return "";
  }
}

void checkURL(const std::string& url) { ParsedURL{url}; }

std::string resolveURL(const std::string& base, const std::string& reference) {
  ParsedURL url(base);
  url.set(CURLUPART_URL, reference);
  return url.get(CURLUPART_URL);
}

std::string joinURLPath(const std::string& base, const std::string& element) {
  ParsedURL url(base);
  std::string path = cleanPath(url.get(CURLUPART_PATH) + "/" + element);
  if (element.ends_with('/') && !path.ends_with('/')) path += '/';
  url.set(CURLUPART_PATH, path);
  return url.get(CURLUPART_URL);
}

std::string urlPath(const std::string& url) { return ParsedURL(url).get(CURLUPART_PATH, CURLU_URLDECODE); }

struct Transport::State {
  CURL* easy = nullptr;
  std::string caFile;
  std::string caPath;
  HeaderList connectTo;
  bool hasConnectTo = false;
  Tracer tracer;
  std::optional<std::chrono::milliseconds> timeoutCap;
};

Transport::Transport(const Platform& platform) : state_(std::make_unique<State>()) {
  state_->easy = libcurl().easyInit();
  state_->caFile = platform.getenv("SSL_CERT_FILE");
  state_->caPath = platform.getenv("SSL_CERT_DIR");
  for (const std::string& route : platform.connectTo) state_->connectTo.add(route);
  state_->hasConnectTo = !platform.connectTo.empty();
  state_->tracer = Tracer(traceOptions(platform.getenv("QUARNEL_DEBUG")));
  state_->timeoutCap = platform.requestTimeLimit;
}

Transport::~Transport() { libcurl().easyCleanup(state_->easy); }

void Transport::traceTo(std::ostream& sink) { state_->tracer.attach(sink); }

void Transport::capTimeouts(std::chrono::milliseconds limit) { state_->timeoutCap = limit; }

HttpResponse Transport::perform(const HttpRequest& request) {
  const LibCurl& curl = libcurl();
  CURL* easy = state_->easy;
  const auto timeout = state_->timeoutCap ? std::min(request.timeout, *state_->timeoutCap) : request.timeout;
  const auto deadline = SteadyClock::now() + timeout;
  const Tracer& tracer = state_->tracer;
  const std::string firstHost = urlHost(request.url);
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;

  for (int hops = 0;; ++hops) {
    curl.easyReset(easy);  // keeps the connection, DNS and TLS session caches
    Transfer t{easy, request.maxBody, request.wantCertificate, false, {}, {}};
    char errorText[CURL_ERROR_SIZE] = "";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();

    curl.easySetopt(easy, CURLOPT_URL, url.c_str());
    curl.easySetopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    curl.easySetopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl.easySetopt(easy, CURLOPT_WRITEDATA, &t);
    curl.easySetopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl.easySetopt(easy, CURLOPT_HEADERDATA, &t);
    if (method == "GET" && !body) {
      curl.easySetopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl.easySetopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (body) {
        curl.easySetopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      }
    }
    const bool sendCredentials = sameOrBelow(urlHost(url), firstHost);
    HeaderList headers;
    for (const std::string& h : request.headers) {
      if (!sendCredentials && asciiLower(h.substr(0, 14)) == "authorization:") continue;
      headers.add(h);
    }
    headers.add("Expect:");
    curl.easySetopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.insecure) {
      curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!state_->caFile.empty()) curl.easySetopt(easy, CURLOPT_CAINFO, state_->caFile.c_str());
    if (!state_->caPath.empty()) curl.easySetopt(easy, CURLOPT_CAPATH, state_->caPath.c_str());
    if (state_->hasConnectTo) curl.easySetopt(easy, CURLOPT_CONNECT_TO, state_->connectTo.get());
    if (tracer.wantsHeaders()) {
      curl.easySetopt(easy, CURLOPT_VERBOSE, 1L);
      curl.easySetopt(easy, CURLOPT_DEBUGFUNCTION, onDebug);
      curl.easySetopt(easy, CURLOPT_DEBUGDATA, &t.sentHeaders);
    }

    const auto started = SteadyClock::now();
    const CURLcode rc = curl.easyPerform(easy);
    TracedRequest trace;
    trace.method = method;
    trace.url = url;
    trace.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
    trace.sentHeaders = std::move(t.sentHeaders);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
      tracer.unanswered(trace);
      throw TransportError(errorText[0] ? errorText : curl.easyStrerror(rc));
    }
    curl.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    long newConnections = 0;
    curl.easyGetinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    t.response.reused = newConnections == 0;
    trace.status = t.response.status;
    trace.bytes = t.response.body.size();
    trace.reused = t.response.reused;
    if (tracer.wantsHeaders()) trace.answerHeaders = t.response.headers;
    tracer.answered(trace);

    const char* location = nullptr;
    curl.easyGetinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!request.followRedirects || !isRedirect(t.response.status) || !location) return std::move(t.response);
    if (hops + 1 > maxRedirects) throw TransportError("stopped after 10 redirects");
    url = location;
    if (t.response.status == 301 || t.response.status == 302 || t.response.status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
  }
}

}  // namespace quarnel
