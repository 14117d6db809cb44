#include "no_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace quarnel {

namespace {

/// Address entries this long or longer match nothing, as in libcurl.
constexpr size_t longestAddressEntry = 128;

/// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
struct Address {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};

  size_t size() const { return family == AF_INET ? 4 : 16; }
};

/// `text` as an address of `family`; nothing when it is not one. Addresses are read strictly, as
/// libcurl reads them: dotted quads of four decimal numbers, and IPv6 text without brackets or zone.
std::optional<Address> parseAddress(int family, std::string_view text) {
  Address address;
  address.family = family;
  const std::string terminated(text);
  if (inet_pton(family, terminated.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

/// What the host of a request is, for the list's entries.
struct Host {
  /// The name, without one trailing dot; empty for an address.
  std::string_view name;
  std::optional<Address> address;
};

Host hostOf(std::string_view host) {
  if (startsWith(host, "[")) {
    // An IPv6 address as a URL writes it; a zone ("%25eth0") names an interface, not the address.
    host = host.substr(1, host.find(']') - 1);
    host = host.substr(0, host.find('%'));
    return {{}, parseAddress(AF_INET6, host)};
  }
  if (auto v4 = parseAddress(AF_INET, host)) return {{}, v4};
  if (auto v6 = parseAddress(AF_INET6, host)) return {{}, v6};
  if (host.ends_with('.')) host.remove_suffix(1);
  return {host, std::nullopt};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/// The entries of `list`, which commas and blanks separate in any number and mixture.
std::vector<std::string_view> entriesOf(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (isBlank(list[at]) || list[at] == ',')) ++at;
    const size_t start = at;
    while (at < list.size() && !isBlank(list[at]) && list[at] != ',') ++at;
    if (at > start) entries.push_back(list.substr(start, at - start));
  }
  return entries;
}

/// Whether the name entry `entry` matches the host name `name`: the name itself, or a name below it.
bool nameMatches(std::string_view entry, std::string_view name) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (startsWith(entry, ".")) entry.remove_prefix(1);
  if (entry.size() == name.size()) return asciiLower(entry) == asciiLower(name);
  if (entry.size() > name.size()) return false;
  const size_t tail = name.size() - entry.size();
  return name[tail - 1] == '.' && asciiLower(entry) == asciiLower(name.substr(tail));
}

/// The prefix length written after the slash of an address entry, read as C's atoi reads it (so
/// "8x" is 8 and an empty one 0); nothing for a negative or absurdly long one, which matches nothing.
std::optional<unsigned> prefixLength(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  unsigned value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    if (value > 1000) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

/// Whether the first `bits` bits of `a` and `b` are equal.
bool samePrefix(const Address& a, const Address& b, unsigned bits) {
  const size_t whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return ((a.bytes[whole] ^ b.bytes[whole]) & mask) == 0;
}

/// Whether the address entry `entry` ("10.0.0.0/8", "::1") matches `host`. A prefix length of 0
/// means the whole address, as in libcurl, rather than every address.
bool addressMatches(std::string_view entry, const Address& host) {
  if (entry.size() >= longestAddressEntry) return false;
  const size_t slash = entry.find('/');
  unsigned bits = 0;
  if (slash != std::string_view::npos) {
    const std::optional<unsigned> length = prefixLength(entry.substr(slash + 1));
    if (!length) return false;
    bits = *length;
  }
  const std::optional<Address> network = parseAddress(host.family, entry.substr(0, slash));
  if (!network) return false;
  const unsigned all = static_cast<unsigned>(host.size() * 8);
  if (bits > all) return false;
  return samePrefix(host, *network, bits == 0 ? all : bits);
}

}  // namespace

bool bypassesProxy(std::string_view host, std::string_view list) {
  if (host.empty() || list.empty()) return false;
  if (list == "*") return true;
  const Host target = hostOf(host);
  for (const std::string_view entry : entriesOf(list)) {
    const bool matches = target.address ? addressMatches(entry, *target.address) : nameMatches(entry, target.name);
    if (matches) return true;
  }
  return false;
}

}  // namespace quarnel
