// URLs: parsing, resolving and joining them (through libcurl's URL parser), escaping the parts the
// commands put into them, and showing them without the secrets they can carry.
// `checkBaseURL` says what a base URL may be; `redactURL` and `scrubURL` are the one way a URL (of
// any spelling, with or without scheme) or a library's reason is shown.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostname.h"

namespace quarnel {

/// Where a URL leads: scheme and host in lower case, and the port (the scheme's own when none is written).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

/// The origin of the absolute URL `url`. Throws URLError.
Origin urlOrigin(const std::string& url);

/// The scheme of `url` in lower case, also for schemes this program never uses ("file", "gopher");
/// empty when `url` has none.
std::string urlScheme(std::string_view url);

/// Throws URLError unless `url` parses as an absolute URL.
void checkURL(const std::string& url);

/// Throws UsageError, naming `source` ("flag --url"), unless `url` is a base URL this program may send
/// requests and the admin token to: an absolute http or https URL with a host that has an ASCII form
/// (asciiHost), and neither query nor fragment, in which the paths joined to it would be lost.
void checkBaseURL(const std::string& url, std::string_view source);

/// `url` as it is requested: a host holding bytes beyond ASCII is converted (asciiHost) and set in
/// the parsed URL as its host, never pasted into the text; any other URL, and one that does not
/// parse, as it is. Throws URLError when the host has no ASCII form.
std::string withASCIIHost(const std::string& url);

/// `reference` resolved against the absolute URL `base`, as a browser follows a Location header.
/// Throws URLError when either does not parse.
std::string resolveURL(const std::string& base, const std::string& reference);

/// `base` with `element` appended to its path, the joined path cleaned of doubled slashes and "."
/// and ".." segments; query and fragment stay. Throws URLError when `base` does not parse.
std::string joinURLPath(const std::string& base, const std::string& element);

/// The decoded path of the absolute URL `url`, without query or fragment. Throws URLError.
std::string urlPath(const std::string& url);

/// `url` (absolute, without scheme, or a path with a query; any text is accepted) as it may be shown,
/// with "[redacted]" in place of what could be a password of its user-info however the URL is spelt
/// ("http:/u:pw@h", "//u:pw@h", "u:pw@h/x", " http://u:SE/CRET@h": all from the first ":" of what
/// could be the authority to its last "@"), and of the values of the parameters sig, signature, token
/// and access_token wherever they stand (names compared after percent-decoding; a value runs to the
/// next "&" or ";"). When in doubt, more is hidden.
std::string redactURL(std::string_view url);

/// `text` (a reason written by a library) with every appearance of `url`, and of the password in
/// it, shown as redactURL shows them.
std::string scrubURL(std::string_view text, std::string_view url);

/// `segment` escaped as one URL path segment. Throws UsageError for "." and "..", which servers
/// and proxies would collapse, and for an empty one, which would name the collection instead;
/// `what` names the argument in that message ("PIN code").
std::string pathSegment(std::string_view segment, std::string_view what);

/// `value` escaped as a query component (the space as "+").
std::string queryEscape(std::string_view value);

/// A form-encoded query of (key, value) pairs, keys in alphabetical order.
std::string formEncode(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace quarnel
