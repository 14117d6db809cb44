#include "hostname.h"

#include <dlfcn.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "errors.h"
#include "text.h"
#include "url.h"

namespace quarnel {

namespace {

constexpr const char* libraryName = "libidn2.so.0";

/// The libidn2 functions the conversion calls. The library is opened on first use, as libcurl is, so
/// that commands that never name a host do not load it and libunistring at start.
struct LibIdn2 {
  decltype(&::idn2_lookup_u8) lookup;
  decltype(&::idn2_strerror) strerror;
  decltype(&::idn2_free) free;
};

template <class F>
void bind(void* library, F& function, const char* name) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function) throw Failure(std::string("cannot use ") + libraryName + ": it has no " + name);
}

LibIdn2 load() {
  void* library = dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
  if (!library) throw Failure(std::string("cannot load ") + libraryName + ": " + dlerror());
  LibIdn2 api{};
  bind(library, api.lookup, "idn2_lookup_u8");
  bind(library, api.strerror, "idn2_strerror");
  bind(library, api.free, "idn2_free");
  return api;
}

/// libidn2, loaded on the first call. Throws Failure when it cannot be loaded.
const LibIdn2& libidn2() {
  static const LibIdn2 api = load();  // a failed load is tried again by the next call
  return api;
}

/// Where the host of `url` lies, between its user information and its port; an empty span for a URL
/// without authority or with an IPv6 address, which is ASCII already.
std::pair<size_t, size_t> hostSpan(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {0, 0};
  const size_t from = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", from), url.size());
  const size_t at = url.substr(from, end - from).rfind('@');
  const size_t start = at == std::string_view::npos ? from : from + at + 1;
  if (url.substr(start, 1) == "[") return {start, start};
  const size_t colon = url.substr(start, end - start).find(':');
  return {start, colon == std::string_view::npos ? end : start + colon};
}

/// The ASCII form of the internationalised name `name` by UTS 46 non-transitional processing, the
/// transitional one for a name only it allows, as libcurl converts names.
std::string convert(std::string_view name) {
  const LibIdn2& idn2 = libidn2();
  const std::string terminated(name);
  uint8_t* converted = nullptr;
  const auto* input = reinterpret_cast<const uint8_t*>(terminated.c_str());
  int rc = idn2.lookup(input, &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = idn2.lookup(input, &converted, IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) throw URLError(quote(name) + " is not a host name: " + idn2.strerror(rc));
  const std::unique_ptr<uint8_t, decltype(idn2.free)> held(converted, idn2.free);
  return reinterpret_cast<const char*>(converted);
}

}  // namespace

std::string asciiHost(std::string_view host) {
  if (isASCII(host)) return std::string(host);
  if (host.find('\0') != std::string_view::npos) throw URLError(quote(host) + " is not a host name");
  return convert(host);
}

std::string withASCIIHost(std::string_view url) {
  const auto [start, end] = hostSpan(url);
  const std::string_view host = url.substr(start, end - start);
  if (isASCII(host)) return std::string(url);
  return std::string(url.substr(0, start)) + asciiHost(host) + std::string(url.substr(end));
}

std::string comparableHost(std::string_view host) {
  try {
    return asciiLower(asciiHost(host));
  } catch (const std::runtime_error&) {  // no ASCII form, or no libidn2 to make one
    return asciiLower(host);
  }
}

}  // namespace quarnel
