#include "url.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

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

  /// As set, but returns libcurl's code instead of throwing; `flags` as curl_url_set takes them.
  CURLUcode trySet(CURLUPart part, const std::string& value, unsigned flags = 0) {
    return libcurl().urlSet(handle_.get(), part, value.c_str(), flags);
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

/// A stretch of a shown URL that reads "[redacted]": from `from` up to `to`.
struct Span {
  size_t from;
  size_t to;
};

/// Whether `c` may begin a parameter's name: the marks of a query and a fragment, the separators
/// between parameters, an "=" (a value that looks like a parameter of its own) and a path's slash.
bool beginsName(char c) { return c == '?' || c == '#' || c == '&' || c == ';' || c == '=' || c == '/'; }

/// The values of the secret parameters anywhere in `url`. A name is read back from its "=" to the
/// nearest mark that may begin one, and its value runs to the next "&" or ";": a value holding "?",
/// "#" or "/" is hidden whole, as is whatever a fragment or an embedded query holds after it.
void addParameterSpans(std::string_view url, std::vector<Span>& spans) {
  for (size_t equals = url.find('='); equals != std::string_view::npos;) {
    size_t name = equals;
    while (name > 0 && !beginsName(url[name - 1])) --name;
    if (!isSecretParameter(url.substr(name, equals - name))) {
      equals = url.find('=', equals + 1);
      continue;
    }
    const size_t end = std::min(url.find_first_of("&;", equals + 1), url.size());
    spans.push_back({equals + 1, end});
    equals = url.find('=', end);
  }
}

bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

/// Schemes of URLs that have an authority after their slashes, so that "scheme:" is never the user of
/// a text written without scheme; an unknown one ("user:/pw@h") may be.
bool isNetworkScheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 10> known = {"http",    "https",  "ftp",     "ftps", "socks4",
                                                      "socks4a", "socks5", "socks5h", "ws",   "wss"};
  return std::find(known.begin(), known.end(), scheme) != known.end();
}

/// Where the password of the user-info of `url` may lie: from the first ":" after where the authority
/// could begin up to the last "@" of the text, whatever stands between (a password may hold "/", "?",
/// "#" or "@"); nothing when no ":" comes before that "@". The authority begins after a scheme and any
/// slashes or backslashes ("http://", "http:/", "HTTP:\\\\"), after leading blanks; a text without
/// slashes after its scheme, or whose scheme is none that has an authority, is read from its start, so
/// that "user:/pw@h" keeps "/pw" hidden; a path ("/x") has no authority, but a URL written in it has.
std::optional<Span> passwordSpan(std::string_view url) {
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const size_t lead = std::min(
      static_cast<size_t>(std::find_if_not(url.begin(), url.end(), isBlankOrControl) - url.begin()), url.size());
  const std::string_view text = url.substr(lead);
  const std::string scheme = urlScheme(text);
  const auto colonFrom = [&](size_t from) -> std::optional<Span> {
    const size_t colon = url.substr(0, at).find(':', from);
    if (colon == std::string_view::npos) return std::nullopt;
    return Span{colon + 1, at};
  };
  if (isNetworkScheme(scheme)) {
    const size_t afterScheme = lead + scheme.size() + 1;
    const size_t authority = std::min(url.find_first_not_of("/\\", afterScheme), url.size());
    if (authority > afterScheme) return colonFrom(authority);
  } else if (startsWith(text, "/") && !startsWith(text, "//")) {
    // A path of its own host, which may carry a URL in its query ("/go?to=http://u:pw@h").
    const size_t embedded = url.find("//", lead);
    return embedded == std::string_view::npos ? std::nullopt : colonFrom(embedded);
  }
  return colonFrom(lead);
}

/// The stretches of `url` that are shown as "[redacted]", in order and not overlapping.
std::vector<Span> secretSpans(std::string_view url) {
  std::vector<Span> spans;
  if (const std::optional<Span> password = passwordSpan(url); password && password->to > password->from) {
    spans.push_back(*password);
  }
  addParameterSpans(url, spans);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, span.to);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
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
  const std::string host = parsed.get(CURLUPART_HOST);
  if (host.empty()) refuse("has no host");
  try {
    asciiHost(host);
  } catch (const URLError& e) {
    refuse(std::string("has no host name: ") + e.what());
  }
}

std::string withASCIIHost(const std::string& url) {
  ParsedURL parsed;
  // Read as the transfer reads it: its path as it is, a URL without scheme as http.
  if (parsed.trySet(CURLUPART_URL, url, CURLU_PATH_AS_IS | CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return url;
  }
  const std::string host = parsed.get(CURLUPART_HOST);
  if (isASCII(host)) return url;
  parsed.set(CURLUPART_HOST, asciiHost(host));
  return parsed.get(CURLUPART_URL);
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
  std::string out;
  size_t from = 0;
  for (const Span& span : secretSpans(url)) {
    out.append(url.substr(from, span.from - from)).append(redacted);
    from = span.to;
  }
  return out.append(url.substr(from));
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

/// Every text a library may take for the password of `url`: what redactURL hides, and from after a
/// ":" to an "@" in it (the first few of each, and four characters or more, as shorter ones would hide
/// the words around), the longest first, so that a reason quoting the password as a parser split it
/// ("http://u:pass@x@h" read as "pass", up to its first "@") is scrubbed too.
std::vector<std::string_view> passwordReadings(std::string_view url) {
  constexpr int marksRead = 16;  // of each kind: a hostile text full of them would make too many readings
  constexpr size_t shortestPart = 4;
  std::vector<std::string_view> readings;
  const std::optional<Span> span = passwordSpan(url);
  if (!span) return readings;
  const std::string_view hidden = url.substr(0, span->to);
  size_t from = span->from;
  for (int colons = 0; colons < marksRead; ++colons) {
    size_t at = span->to;
    for (int ats = 0; ats < marksRead && at > from; ++ats) {
      if (readings.empty() || at - from >= shortestPart) readings.push_back(url.substr(from, at - from));
      const size_t earlier = hidden.rfind('@', at - 1);
      if (earlier == std::string_view::npos || earlier < from) break;
      at = earlier;
    }
    const size_t colon = hidden.find(':', from);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  std::stable_sort(readings.begin(), readings.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return readings;
}

}  // namespace

std::string scrubURL(std::string_view text, std::string_view url) {
  const std::vector<std::string_view> passwords = passwordReadings(url);
  const auto scrubbed = [&](std::string_view words) {
    std::string out(words);
    for (const std::string_view password : passwords) out = withoutPassword(out, password);
    return out;
  };
  // Whole quotations of the URL first, so that a password that also matches across the text around one
  // cannot cut it apart; then the password wherever else it stands.
  std::string out;
  size_t from = 0;
  for (size_t at = url.empty() ? std::string_view::npos : text.find(url); at != std::string_view::npos;
       at = text.find(url, from)) {
    out += scrubbed(text.substr(from, at - from)) + redactURL(url);
    from = at + url.size();
  }
  return out + scrubbed(text.substr(from));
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
