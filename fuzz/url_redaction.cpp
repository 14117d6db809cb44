// redactURL, scrubURL and checkBaseURL on any bytes: a shown URL keeps no value of a secret parameter,
// whatever its spelling, nor the password of its user-info, whether it is written with a scheme, with a
// lenient one or without; redacting twice changes nothing; a reason that quotes the URL shows it
// redacted; and a base URL that is accepted keeps every path joined to it in its path.
#include <algorithm>
#include <array>
#include <cctype>

#include "errors.h"
#include "support.h"
#include "url.h"

using namespace quarnel;

namespace {

std::string decodedLower(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto hex = [&](size_t at) { return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); };
    if (text[i] == '%' && hex(i + 1) && hex(i + 2)) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether every parameter of `parameters` whose name means a secret has the value "[redacted]".
bool secretsRedacted(std::string_view parameters) {
  constexpr std::array<std::string_view, 4> secrets = {"sig", "signature", "token", "access_token"};
  for (size_t start = 0; start <= parameters.size();) {
    const size_t end = std::min(parameters.find_first_of("&;", start), parameters.size());
    const std::string_view pair = parameters.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      const std::string name = decodedLower(pair.substr(0, equals));
      const bool secret = std::find(secrets.begin(), secrets.end(), name) != secrets.end();
      if (secret && pair.substr(equals + 1) != "[redacted]") return false;
    }
    start = end + 1;
  }
  return true;
}

/// Whether the parameters of `fragment` are redacted, a query that it carries of its own included.
bool fragmentRedacted(std::string_view fragment) {
  const size_t query = fragment.find('?');
  if (query == std::string_view::npos) return secretsRedacted(fragment);
  return secretsRedacted(fragment.substr(0, query)) && secretsRedacted(fragment.substr(query + 1));
}

/// The fuzzer's text as a password: without the characters that end an authority.
std::string passwordFrom(std::string_view text) {
  std::string password;
  for (const char c : text) {
    if (c != '/' && c != '?' && c != '#') password += c;
  }
  return password;
}

/// A password in each spelling of a URL's user-info is shown as "[redacted]".
void checkUserInfo(std::string_view text) {
  const std::string password = passwordFrom(text);
  if (password.empty()) return;
  for (const std::string_view lead : {"", "//", "http:/", "http://", "HTTPS:///", "socks5h://"}) {
    const std::string url = std::string(lead) + "u:" + password + "@gw.test/x";
    fuzz::require(redactURL(url) == std::string(lead) + "u:[redacted]@gw.test/x", "a password of the user-info shows");
  }
}

/// A base URL that is accepted is an http or https URL with a host, to which the API paths join as paths.
void checkBaseURLAccepted(const std::string& url) {
  try {
    checkBaseURL(url, "fuzz");
  } catch (const UsageError&) {
    return;
  }
  const std::string scheme = urlScheme(url);
  fuzz::require(scheme == "http" || scheme == "https", "a base URL of another scheme was accepted");
  const std::string api = url + "/_quarnel/api/v1/sites";
  try {
    fuzz::require(!urlOrigin(api).host.empty(), "a base URL without host was accepted");
    // The URL as libcurl spells what it requests: the API path is its path's end, not a query or fragment.
    fuzz::require(resolveURL(api, api).ends_with("/_quarnel/api/v1/sites"), "an accepted base URL loses the API path");
  } catch (const URLError&) {
    fuzz::require(false, "an accepted base URL does not parse once joined");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(fuzz::textOf(data, size));
  const std::string shown = redactURL(url);
  fuzz::require(redactURL(shown) == shown, "redacting twice changed the URL");
  const size_t fragment = std::min(shown.find('#'), shown.size());
  const size_t query = std::min(shown.substr(0, fragment).find('?'), fragment);
  if (query < fragment) {
    fuzz::require(secretsRedacted(shown.substr(query + 1, fragment - query - 1)), "a query secret shows");
  }
  if (fragment < shown.size()) fuzz::require(fragmentRedacted(shown.substr(fragment + 1)), "a fragment secret shows");
  checkUserInfo(url);
  checkBaseURLAccepted(url);
  // A reason quoting the URL shows the quotation redacted, and the words around it only lose the
  // password wherever it also stands there (a one-letter password may well).
  if (!url.empty() && url.find('\'') == std::string::npos) {
    fuzz::require(scrubURL("in '" + url + "'", url) == scrubURL("in '", url) + shown + scrubURL("'", url),
                  "a quoted URL shows unredacted");
  }
  return 0;
}
