// Host names on the wire: an internationalised name ("bücher.example") is requested, sent in Host,
// checked against a certificate and compared in its ASCII form ("xn--bcher-kva.example"), made by
// IDNA 2008 with the UTS 46 mapping (libidn2, as libcurl makes it), without the locale libcurl's own
// conversion needs. Messages and reports show hosts as they were given.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

/// `host` in its ASCII form: a name holding bytes beyond ASCII converted (and so lower-cased), any
/// other host as it is. Throws URLError for a name that has no ASCII form, Failure when libidn2
/// cannot be loaded.
std::string asciiHost(std::string_view host);

/// `url` with its host in ASCII form (asciiHost); every other byte stays as written. Throws
/// URLError when the host has no ASCII form.
std::string withASCIIHost(std::string_view url);

/// `host` as hosts are compared: its ASCII form in lower case, so that "Bücher.example" and
/// "xn--bcher-kva.example" are equal. A name without an ASCII form is compared as written, in lower case.
std::string comparableHost(std::string_view host);

}  // namespace quarnel
