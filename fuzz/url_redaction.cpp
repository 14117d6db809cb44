// redactURL, scrubURL and checkBaseURL on any bytes. The fuzzer's bytes make a password and a secret
// parameter value and the URL text around them, in every spelling of a URL's beginning; the check is
// that no piece of the secret shows in what is printed, whatever the redactor reads as a password or
// a parameter. Also: a base URL that is accepted keeps every path joined to it in its path.
#include <algorithm>
#include <array>
#include <cctype>

#include "errors.h"
#include "support.h"
#include "url.h"

using namespace quarnel;

namespace {

/// The beginnings a URL's authority may have: schemes with one, two or three slashes or backslashes,
/// none, leading blanks, a scheme without slashes.
constexpr std::array<std::string_view, 13> leads = {"",
                                                    "//",
                                                    "http://",
                                                    "http:/",
                                                    "HTTPS:///",
                                                    "socks5h://",
                                                    " http://",
                                                    "\thttp://",
                                                    "http:\\\\",
                                                    "ftp://",
                                                    "x-y+z://",
                                                    "http:",
                                                    "https://gw.test/a?b=c:"};

/// The spellings of the names of secret parameters, escapes and case included.
constexpr std::array<std::string_view, 8> secretNames = {"sig",   "SIG",          "%73ig",   "Signature",
                                                         "token", "access_token", "ToKe%6E", "%73%69%67"};

/// What may stand before a parameter's name.
constexpr std::array<std::string_view, 6> nameMarks = {"?", "#", "&", ";", "#/share?", "/"};

/// The fuzzer's part `index` of `parts`, empty when there are fewer.
std::string_view part(const std::vector<std::string>& parts, size_t index) {
  return index < parts.size() ? std::string_view(parts[index]) : std::string_view();
}

/// The first byte of `text` as a choice among `count`.
size_t choice(std::string_view text, size_t count) {
  return text.empty() ? 0 : static_cast<unsigned char>(text[0]) % count;
}

/// `text` without the bytes in `dropped`.
std::string without(std::string_view text, std::string_view dropped) {
  std::string out;
  for (const char c : text) {
    if (dropped.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

/// The pieces of `secret` that must never show: the whole of it, and each run of three or more letters
/// and digits in it, unless the text around the secret (`around`) holds it too.
std::vector<std::string> piecesOf(const std::string& secret, const std::string& around) {
  std::vector<std::string> pieces;
  const auto keep = [&](const std::string& piece) {
    if (around.find(piece) == std::string::npos) pieces.push_back(piece);
  };
  if (!secret.empty() && secret.find('\x01') == std::string::npos) keep(secret);
  std::string run;
  for (size_t i = 0; i <= secret.size(); ++i) {
    if (i < secret.size() && std::isalnum(static_cast<unsigned char>(secret[i]))) {
      run += secret[i];
      continue;
    }
    if (run.size() >= 3) keep(run);
    run.clear();
  }
  return pieces;
}

/// Stops with a finding when a piece shows in `shown`. The mark "[redacted]" is read as one byte that no
/// piece holds, so that a piece is never found across the mark and the text beside it.
void requireAbsent(const std::string& shown, const std::vector<std::string>& pieces, std::string_view what) {
  std::string marked;
  for (size_t from = 0;;) {
    const size_t at = shown.find("[redacted]", from);
    marked.append(shown, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
    marked += '\x01';
    from = at + std::string_view("[redacted]").size();
  }
  for (const std::string& piece : pieces) fuzz::require(marked.find(piece) == std::string::npos, what);
}

/// A password between a user and a host, after each beginning: no piece of it shows in the URL as
/// shown, nor in a library's reason that quotes the URL and the password.
void checkPassword(const std::vector<std::string>& parts) {
  const std::string password(part(parts, 1));
  if (password.empty()) return;
  // The user is a plain name that no scheme ends ("u" first, so that it never reads "http").
  const std::string user = "u" + without(part(parts, 0), ":@/\\?#;&= \t");
  const std::string_view lead = leads[choice(part(parts, 3), leads.size())];
  const std::string rest(part(parts, 2));
  const std::string before = std::string(lead) + user + ":";
  const std::string after = "@" + rest;
  const std::string url = before + password + after;
  const std::vector<std::string> pieces = piecesOf(password, before + "\n" + after);
  requireAbsent(redactURL(url), pieces, "a piece of the password shows");
  // The password alone is scrubbed as any part of what is hidden that a parser may take for it, from
  // four characters on, between the first sixteen ":" and "@".
  const bool quotable = password.size() >= 4 && std::count(url.begin(), url.end(), ':') < 16 &&
                        std::count(url.begin(), url.end(), '@') < 16;
  const std::string reason = "bad proxy '" + url + "': " + (quotable ? password : "") + " refused";
  // The reason with the password's places broken, so that what its words make by themselves is no finding.
  const std::string reasonAround = "bad proxy '" + before + "\n" + after + "': \n refused";
  requireAbsent(scrubURL(reason, url), piecesOf(password, reasonAround),
                "a piece of the password shows in a library's reason");
}

/// A secret parameter's value, after any text: no piece of it shows. A value runs to the next "&" or ";".
void checkParameter(const std::vector<std::string>& parts) {
  const std::string value = without(part(parts, 1), "&;");
  if (value.empty()) return;
  const std::string prefix(part(parts, 0));
  const std::string_view mark = nameMarks[choice(part(parts, 2), nameMarks.size())];
  const std::string_view name = secretNames[choice(part(parts, 3), secretNames.size())];
  const std::string before = prefix + std::string(mark) + std::string(name) + "=";
  const std::string after = std::string("&") + std::string(part(parts, 2));
  const std::string url = before + value + after;
  requireAbsent(redactURL(url), piecesOf(value, before + "\n" + after), "a piece of a secret parameter shows");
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
    fuzz::require(withASCIIHost(api).ends_with("/_quarnel/api/v1/sites"), "a requested base URL loses the API path");
  } catch (const URLError&) {
    fuzz::require(false, "an accepted base URL does not parse once joined");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(fuzz::textOf(data, size));
  const std::vector<std::string> parts = fuzz::argumentsOf(url);
  checkPassword(parts);
  checkParameter(parts);
  checkBaseURLAccepted(url);
  return 0;
}
