// The no-proxy list (no_proxy, NO_PROXY) read as libcurl reads it, so that a request goes around
// the proxy exactly where curl and every libcurl program on the machine would send it around.
#pragma once

#include <string_view>

namespace quarnel {

/// Whether a request to `host` goes straight to it rather than through the proxy, by the no-proxy
/// list `list`. `host` is as a URL names it: a host name in its ASCII form, an IPv4 address, or an
/// IPv6 address in brackets. The list's entries are separated by commas and blanks, in any number:
/// - the whole list "*" sends every request around the proxy (a "*" among other entries is no wildcard);
/// - a name matches itself and every name below it, case aside, one leading and one trailing dot
///   ignored: "example.test" and ".example.test" both match "a.example.test" but never
///   "notexample.test"; a name with a port ("example.test:8080") matches nothing;
/// - an address matches an address host of its family, and with "/bits" the range it starts
///   ("127.0.0.0/8", "fd00::/8"); names never match addresses, nor addresses names.
bool bypassesProxy(std::string_view host, std::string_view list);

}  // namespace quarnel
