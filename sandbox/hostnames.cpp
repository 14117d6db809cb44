/*
 * Converts host names between their Unicode and ASCII forms with libidn2. Input that needs no
 * conversion is returned before the library is called; otherwise the return code and the buffer go
 * through one helper that copies the text and frees the buffer.
 */
#include "hostnames.h"

#include <idn2.h>

#include <algorithm>
#include <memory>

namespace quarnel::sandbox {

namespace {

/// The text libidn2 returned, freed once copied; nothing when it failed.
std::optional<std::string> taken(int rc, char* converted) {
  const std::unique_ptr<char, decltype(&idn2_free)> held(converted, idn2_free);
  // The buffer already has its owner here, so this return frees it too.
  if (rc != IDN2_OK || !converted) return std::nullopt;
  return std::string(converted);
}

}  // namespace

std::optional<std::string> asciiHostname(const std::string& host) {
  const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return host;
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(host.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  return taken(rc, converted);
}

std::string unicodeHostname(const std::string& host) {
  if (host.find("xn--") == std::string::npos && host.find("XN--") == std::string::npos) return host;
  char* converted = nullptr;
  const int rc = idn2_to_unicode_8z8z(host.c_str(), &converted, 0);
  return taken(rc, converted).value_or(host);
}

}  // namespace quarnel::sandbox
