#include "url.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "errors.h"
#include "libcurl.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr std::string_view redacted = "[redacted]";

/// Query and fragment parameters whose values open a door: share-link signatures and tokens.
constexpr std::array<std::string_view, 4> secretParameters = {"sig", "signature", "token", "access_token"};

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

/// libcurl's reason for a URL failure, starting lower case.
std::string urlReason(CURLUcode code) {
  std::string reason = libcurl().urlStrerror(code);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

/// A parsed URL that frees itself.
class ParsedURL {
 public:
  /// An empty URL, to be set.
  ParsedURL() : handle_(libcurl().url(), libcurl().urlCleanup) {}

  /// Parses the absolute URL `url`. Throws URLError.
  explicit ParsedURL(const std::string& url) : ParsedURL() { set(CURLUPART_URL, url); }

  /// Replaces `part` with `value`; a relative URL resolves against the current one. Throws URLError.
  void set(CURLUPart part, const std::string& value) {
    if (const CURLUcode rc = trySet(part, value); rc != CURLUE_OK) {
      throw URLError(quote(redactURL(value)) + " is not a URL: " + urlReason(rc));
    }
  }

  /// As set, but returns libcurl's code instead of throwing.
  CURLUcode trySet(CURLUPart part, const std::string& value) {
    return libcurl().urlSet(handle_.get(), part, value.c_str(), 0);
  }

  /// The text of `part`; empty when the URL has none.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    std::string value;
    if (libcurl().urlGet(handle_.get(), part, &text, flags) == CURLUE_OK) value = text;
    libcurl().free(text);
    return value;
  }

 private:
  std::unique_ptr<CURLU, decltype(LibCurl::urlCleanup)> handle_;
};

/// `text` with its "%XX" escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// Whether a parameter called `name` (as written, escapes and all) carries a secret.
bool isSecretParameter(std::string_view name) {
  const std::string meant = asciiLower(percentDecoded(name));
  return std::find(secretParameters.begin(), secretParameters.end(), meant) != secretParameters.end();
}

/// `parameters` (a query or fragment without its mark) with the values of secret parameters redacted;
/// the separators stay as written.
std::string redactParameters(std::string_view parameters) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = std::min(parameters.find_first_of("&;", start), parameters.size());
    const std::string_view pair = parameters.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && isSecretParameter(pair.substr(0, equals))) {
      out += fmt::format("{}{}", pair.substr(0, equals + 1), redacted);
    } else {
      out += pair;
    }
    if (end == parameters.size()) return out;
    out += parameters[end];
    start = end + 1;
  }
}

/// Where the authority ("user:password@host:port") of `url` lies; npos when it has none. Spellings that
/// libcurl or a browser would read leniently count as well: a scheme followed by any number of slashes
/// ("http:/u:pw@h"), a network-path reference ("//u:pw@h") and a URL without scheme ("u:pw@h/x").
std::pair<size_t, size_t> authoritySpan(std::string_view url) {
  size_t from = 0;
  if (const size_t colon = url.find(':'); !urlScheme(url).empty() && url.substr(colon + 1, 1) == "/") {
    from = colon + 1;
  } else if (!startsWith(url, "//") && startsWith(url, "/")) {
    return {std::string_view::npos, std::string_view::npos};  // a path of its own host
  }
  from = std::min(url.find_first_not_of('/', from), url.size());
  return {from, std::min(url.find_first_of("/?#", from), url.size())};
}

/// The password of `url` as written; empty when it has none.
std::string_view passwordOf(std::string_view url) {
  const auto [from, to] = authoritySpan(url);
  if (from == std::string_view::npos) return {};
  const std::string_view authority = url.substr(from, to - from);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return authority.substr(colon + 1, at - colon - 1);
}

/// `fragment` (without its mark) with the values of secret parameters redacted; a fragment that carries
/// a query of its own, as single-page applications route them ("/share?sig=…"), has both parts read.
std::string redactFragment(std::string_view fragment) {
  const size_t query = fragment.find('?');
  if (query == std::string_view::npos) return redactParameters(fragment);
  return redactParameters(fragment.substr(0, query)) + "?" + redactParameters(fragment.substr(query + 1));
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string percentEscape(std::string_view text, std::string_view alsoKept, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || alsoKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

Origin urlOrigin(const std::string& url) {
  const ParsedURL parsed(url);
  return {asciiLower(parsed.get(CURLUPART_SCHEME)), asciiLower(parsed.get(CURLUPART_HOST)),
          parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

std::string urlScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  const std::string_view scheme = url.substr(0, colon);
  const bool wellFormed = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return wellFormed ? asciiLower(scheme) : "";
}

void checkURL(const std::string& url) { ParsedURL{url}; }

void checkBaseURL(const std::string& url, std::string_view source) {
  const auto refuse = [&](std::string_view problem) {
    throw UsageError(fmt::format("the base URL {} from {} {}", quote(redactURL(url)), source, problem));
  };
  const std::string scheme = urlScheme(url);
  const std::string_view rest = scheme.empty() ? std::string_view() : std::string_view(url).substr(scheme.size() + 1);
  if (!isWebScheme(scheme) || !startsWith(rest, "//") || startsWith(rest, "///")) {
    refuse("is not an absolute http or https URL; write it as https://host[:port][/path]");
  }
  // libcurl reads a URL up to its first NUL: whatever stood after it, the API path included, would be lost.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    refuse("holds a control character");
  }
  if (url.find_first_of("?#") != std::string::npos) {
    refuse(
        "has a query or fragment (\"?\" or \"#\"), where the request paths would be lost; write it as "
        "https://host[:port][/path]");
  }
  ParsedURL parsed;
  if (const CURLUcode rc = parsed.trySet(CURLUPART_URL, url); rc != CURLUE_OK) refuse("is not a URL: " + urlReason(rc));
  if (parsed.get(CURLUPART_HOST).empty()) refuse("has no host");
}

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

std::string redactURL(std::string_view url) {
  const size_t fragment = std::min(url.find('#'), url.size());
  const size_t query = std::min(url.substr(0, fragment).find('?'), fragment);
  std::string out(url.substr(0, query));
  if (const std::string_view password = passwordOf(out); !password.empty()) {
    const size_t at = static_cast<size_t>(password.data() - out.data());
    out.replace(at, password.size(), redacted);
  }
  if (query < fragment) out += "?" + redactParameters(url.substr(query + 1, fragment - query - 1));
  if (fragment < url.size()) out += "#" + redactFragment(url.substr(fragment + 1));
  return out;
}

namespace {

/// `text` with every occurrence of `password` redacted.
std::string withoutPassword(std::string_view text, std::string_view password) {
  if (password.empty()) return std::string(text);
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(password); at != std::string_view::npos; at = text.find(password, from)) {
    out.append(text.substr(from, at - from)).append(redacted);
    from = at + password.size();
  }
  return out.append(text.substr(from));
}

}  // namespace

std::string scrubURL(std::string_view text, std::string_view url) {
  const std::string_view password = passwordOf(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
  // Whole quotations of the URL first, so that a password that also matches across the text around one
  // cannot cut it apart; then the password wherever else it stands.
  std::string out;
  size_t from = 0;
  for (size_t at = url.empty() ? std::string_view::npos : text.find(url); at != std::string_view::npos;
       at = text.find(url, from)) {
    out += withoutPassword(text.substr(from, at - from), password) + redactURL(url);
    from = at + url.size();
  }
  return out + withoutPassword(text.substr(from), password);
}

std::string pathSegment(std::string_view segment, std::string_view what) {
  if (segment.empty() || segment == "." || segment == "..")
    throw UsageError(fmt::format("{} is not a {}", quote(segment), what));
  return percentEscape(segment, "$&+:=@", false);
}

std::string queryEscape(std::string_view value) { return percentEscape(value, "", true); }

std::string formEncode(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += queryEscape(key) + "=" + queryEscape(value);
  }
  return out;
}

}  // namespace quarnel
