// Host names on the wire: an internationalised name ("bücher.example") is requested, sent in Host,
// checked against a certificate and compared in its ASCII form ("xn--bcher-kva.example"), made by
// IDNA 2008 with the UTS 46 mapping (libidn2, as libcurl makes it), without the locale libcurl's own
// conversion needs. Messages and reports show hosts as they were given.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quarnel {

/// A text that does not parse as an absolute URL, or a host that is not a host name; the message says why.
class URLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// `host` in its ASCII form: a name holding bytes beyond ASCII converted (and so lower-cased), any
/// other host as it is. A converted name is a host name only when it holds nothing but letters,
/// digits, hyphens and dots (the STD3 rules): compatibility characters map to "@", "/", "#" or ":"
/// too; an ASCII one, when it holds none of "@", "/", "\\", "?" and "#", which would move a URL made
/// of it elsewhere. Throws URLError for a name that has no such ASCII form, Failure when libidn2
/// cannot be loaded.
std::string asciiHost(std::string_view host);

/// `host` as hosts are compared: its ASCII form in lower case, so that "Bücher.example" and
/// "xn--bcher-kva.example" are equal. A name without an ASCII form is compared as written, in lower case.
std::string comparableHost(std::string_view host);

}  // namespace quarnel
