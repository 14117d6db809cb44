#include "hostname.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "text.h"
#include "url.h"

namespace quarnel {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
  const std::string terminated(name);
  uint8_t* converted = nullptr;
  const auto* input = reinterpret_cast<const uint8_t*>(terminated.c_str());
  int rc = idn2_lookup_u8(input, &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = idn2_lookup_u8(input, &converted, IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) throw URLError(quote(name) + " is not a host name: " + idn2_strerror(rc));
  const std::unique_ptr<uint8_t, decltype(&idn2_free)> held(converted, idn2_free);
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
  } catch (const URLError&) {
    return asciiLower(host);
  }
}

}  // namespace quarnel
