#include "http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "text.h"

namespace quarnel {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int maxRedirects = 10;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// A curl_slist that frees itself.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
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
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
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
  if (curl_easy_getinfo(t.easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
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

/// libcurl's reason for a URL failure, starting lower case.
std::string urlReason(CURLUcode code) {
  std::string reason = curl_url_strerror(code);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

/// A parsed URL that frees itself.
class ParsedURL {
 public:
  /// Parses the absolute URL `url`. Throws URLError.
  explicit ParsedURL(const std::string& url) : handle_(newHandle(), curl_url_cleanup) { set(CURLUPART_URL, url); }

  /// Replaces `part` with `value`; a relative URL resolves against the current one. Throws URLError.
  void set(CURLUPart part, const std::string& value) {
    if (const CURLUcode rc = curl_url_set(handle_.get(), part, value.c_str(), 0); rc != CURLUE_OK) {
      throw URLError(quote(value) + " is not a URL: " + urlReason(rc));
    }
  }

  /// The text of `part`; empty when the URL has none.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(handle_.get(), part, &text, flags) == CURLUE_OK) value = text;
    curl_free(text);
    return value;
  }

 private:
  static CURLU* newHandle() {
    initCurlOnce();
    return curl_url();
  }

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle_;
};

/// `path` rooted and cleaned: no empty or "." segments, and each ".." removes the segment before it.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string cleaned;
  for (const std::string_view segment : kept) {
    cleaned += '/';
    cleaned += segment;
  }
  return cleaned.empty() ? "/" : cleaned;
}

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
};

Transport::Transport(const Platform& platform) : state_(std::make_unique<State>()) {
  initCurlOnce();
  state_->easy = curl_easy_init();
  state_->caFile = platform.getenv("SSL_CERT_FILE");
  state_->caPath = platform.getenv("SSL_CERT_DIR");
  for (const std::string& route : platform.connectTo) state_->connectTo.add(route);
  state_->hasConnectTo = !platform.connectTo.empty();
}

Transport::~Transport() { curl_easy_cleanup(state_->easy); }

HttpResponse Transport::perform(const HttpRequest& request) {
  CURL* easy = state_->easy;
  const auto deadline = SteadyClock::now() + request.timeout;
  const std::string firstHost = urlHost(request.url);
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;

  for (int hops = 0;; ++hops) {
    curl_easy_reset(easy);  // keeps the connection, DNS and TLS session caches
    Transfer t{easy, request.maxBody, request.wantCertificate, false, {}};
    char errorText[CURL_ERROR_SIZE] = "";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    if (method == "GET" && !body) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      }
    }
    const bool sendCredentials = sameOrBelow(urlHost(url), firstHost);
    HeaderList headers;
    for (const std::string& h : request.headers) {
      if (!sendCredentials && asciiLower(h.substr(0, 14)) == "authorization:") continue;
      headers.add(h);
    }
    headers.add("Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.insecure) {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!state_->caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, state_->caFile.c_str());
    if (!state_->caPath.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, state_->caPath.c_str());
    if (state_->hasConnectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, state_->connectTo.get());

    const CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
      throw TransportError(errorText[0] ? errorText : curl_easy_strerror(rc));
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    long newConnections = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    t.response.reused = newConnections == 0;

    const char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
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
