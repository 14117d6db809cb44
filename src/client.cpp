#include "client.h"

#include <algorithm>

#include <fmt/format.h>

#include "render.h"
#include "text.h"

namespace quarnel {

namespace {

APIError::Parsed parseErrorAnswer(const std::string& body, std::string_view contentType);

/// The most characters of the instance's own text that an error message quotes.
constexpr size_t quotedLength = 1000;

/// `text` cut to its first quotedLength characters, then "…" when there was more, so that an answer
/// cannot make a message as long as itself.
std::string cut(std::string text) {
  if (codePoints(text) <= quotedLength) return text;
  size_t end = 0;
  for (size_t kept = 0; kept < quotedLength; ++kept) decodeUTF8(text, end);
  text.resize(end);
  return text + "…";
}

/// `text` on one line and cut, as a message quotes it.
std::string quotedText(std::string_view text) { return cut(oneLine(text)); }

std::string describe(const std::string& method, const std::string& url, long status, const std::string& body,
                     std::string_view contentType, const std::string& tokenSource) {
  const APIError::Parsed p = parseErrorAnswer(body, contentType);
  std::string first;
  switch (status) {
    case 400:
      first = "400 bad request — the instance rejected the record: " + p.explanation;
      for (const std::string& field : p.fields) first += "\n  field: " + field;
      break;
    case 401:
    case 403:
      first = fmt::format(
          "{} {} — the instance rejected the admin credential\n  credential source: {}\n"
          "  the admin API accepts QUARNEL_ADMIN_TOKEN or a Keycloak client-credentials token;\n"
          "  check which one this instance was started with (docs/api.md § Authentication)",
          status, statusText(status), tokenSource);
      break;
    case 404: first = "404 not found — no such site, PIN, share link or ticket on this instance"; break;
    case 409:
      if (!p.host.empty() && !p.slug.empty()) {
        first = fmt::format(
            "409 conflict — host {} is already served by site {}\n"
            "  a hostname can only belong to one site; fix the typo, or remove it from that site first",
            quote(p.host), quote(p.slug));
      } else {
        first = "409 conflict — " + p.explanation;
      }
      break;
    case 429: first = "429 too many requests — the instance is rate limiting this client"; break;
    default: first = fmt::format("{} {} — {}", status, statusText(status), p.explanation);
  }
  return fmt::format("{}\n  {} {}", first, method, url);
}

/// The member of the error answer named `key` in any letter case, an exact match first; null when absent.
const Json* member(const Json& answer, std::string_view key) {
  if (const auto it = answer.find(key); it != answer.end()) return &*it;
  for (const auto& [name, value] : answer.items()) {
    if (equalFold(name, key)) return &value;
  }
  return nullptr;
}

/// Reads an optional text member of the error answer; false when it has another type.
bool textMember(const Json& answer, std::string_view key, std::string& out) {
  const Json* value = member(answer, key);
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

/// Reads the "errors" member into "field: problem; problem" texts, sorted by their whole text; false
/// when it is malformed.
bool fieldProblems(const Json& answer, std::vector<std::string>& out) {
  const Json* errors = member(answer, "errors");
  if (!errors || errors->is_null()) return true;
  if (!errors->is_object()) return false;
  for (const auto& [field, problems] : errors->items()) {
    std::vector<std::string> texts;
    if (!problems.is_null()) {
      if (!problems.is_array()) return false;
      for (const Json& p : problems) {
        if (!p.is_string()) return false;
        texts.push_back(p.get<std::string>());
      }
    }
    // Cleaning trims the line's end; a field without problems still keeps the ": " after its name.
    out.push_back(texts.empty() ? quotedText(field) + ": " : quotedText(field + ": " + join(texts, "; ")));
  }
  std::sort(out.begin(), out.end());
  return true;
}

/// Whether a Content-Type names an HTML page.
bool isHTML(std::string_view contentType) {
  const std::string_view mediaType = trim(contentType.substr(0, contentType.find(';')));
  return asciiLower(mediaType) == "text/html";
}

/// The text of an HTML page without its tags, scripts and style sheets.
std::string pageText(std::string_view html) {
  const std::string lower = asciiLower(html);
  std::string text;
  size_t pos = 0;
  while (pos < html.size()) {
    if (html[pos] != '<') {
      text += html[pos++];
      continue;
    }
    for (const std::string_view element : {"script", "style"}) {
      if (lower.compare(pos + 1, element.size(), element) == 0) {
        pos = lower.find("</" + std::string(element), pos);
        break;
      }
    }
    pos = pos == std::string::npos ? html.size() : lower.find('>', pos);
    pos = pos == std::string::npos ? html.size() : pos + 1;
    text += ' ';
  }
  return text;
}

/// The explanation of an HTML error page: its title, or its text without tags, on one line with runs of
/// white space collapsed, clipped to 200 characters; empty when the page holds no text.
std::string pageExplanation(std::string_view html) {
  std::string text;
  const std::string lower = asciiLower(html);
  if (const size_t open = lower.find("<title"); open != std::string::npos) {
    const size_t start = lower.find('>', open);
    const size_t end = start == std::string::npos ? start : lower.find("</title", start);
    if (end != std::string::npos) text = pageText(html.substr(start + 1, end - start - 1));
  }
  if (trim(text).empty()) text = pageText(html);
  std::string collapsed;
  for (const char c : oneLine(text)) {
    if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += c;
  }
  return clip(trim(collapsed), 200);
}

}  // namespace

std::string htmlPageExplanation(std::string_view html) { return pageExplanation(html); }

APIError::APIError(const std::string& method, const std::string& url, long status, std::string body,
                   const std::string& tokenSource, std::string contentType)
    : Failure(describe(method, url, status, body, contentType, tokenSource)), Status(status), Body(std::move(body)),
      ContentType(std::move(contentType)) {}

APIError::Parsed APIError::parse() const { return parseErrorAnswer(Body, ContentType); }

namespace {

APIError::Parsed parseErrorAnswer(const std::string& body, std::string_view contentType) {
  using Parsed = APIError::Parsed;
  Parsed p;
  if (isHTML(contentType)) {
    const std::string text = pageExplanation(body);
    p.explanation = text.empty() ? "the instance sent no explanation"
                                 : text + " (an HTML page — probably from a proxy or server in front of the instance)";
    return p;
  }
  Json answer;
  bool shaped = false;
  try {
    answer = parseJSON(body);
    shaped = answer.is_object();
  } catch (const BeyondBounds&) {  // nested too deep or too costly to read: not quoted at all
    p.explanation = "the instance's explanation is beyond what quarnel reads";
    return p;
  } catch (const DecodeError&) {  // not JSON, or JSON the decoding layer refuses
  }
  const std::string raw = quotedText(body);
  std::string error, detail, title;
  if (shaped) {
    shaped = textMember(answer, "error", error) && textMember(answer, "detail", detail) &&
             textMember(answer, "title", title) && textMember(answer, "host", p.host) &&
             textMember(answer, "slug", p.slug) && fieldProblems(answer, p.fields);
  }
  if (!shaped) {
    p = Parsed{raw.empty() ? "the instance sent no explanation" : raw, "", "", {}};
    return p;
  }
  // The members are the instance's text: cleaned like the raw body, so that they keep the message's
  // lines and cannot drive the terminal.
  p.explanation = quotedText(!error.empty() ? error : !detail.empty() ? detail : !title.empty() ? title : raw);
  p.host = cut(std::move(p.host));
  p.slug = cut(std::move(p.slug));
  if (p.fields.empty()) {
    for (const char* name : {"upstream.host", "hosts"}) {
      if (p.explanation.find(name) != std::string::npos) {
        p.fields.push_back(name);
        break;
      }
    }
  }
  if (p.explanation.empty()) p.explanation = "the instance sent no explanation";
  return p;
}

}  // namespace

std::string statusText(long status) {
  switch (status) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 102: return "processing";
    case 103: return "early hints";
    case 200: return "ok";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 207: return "multi-status";
    case 208: return "already reported";
    case 226: return "im used";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "use proxy";
    case 307: return "temporary redirect";
    case 308: return "permanent redirect";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "not acceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timeout";
    case 409: return "conflict";
    case 410: return "gone";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request entity too large";
    case 414: return "request uri too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 418: return "i'm a teapot";
    case 421: return "misdirected request";
    case 422: return "unprocessable entity";
    case 423: return "locked";
    case 424: return "failed dependency";
    case 425: return "too early";
    case 426: return "upgrade required";
    case 428: return "precondition required";
    case 429: return "too many requests";
    case 431: return "request header fields too large";
    case 451: return "unavailable for legal reasons";
    case 500: return "internal server error";
    case 501: return "not implemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timeout";
    case 505: return "http version not supported";
    case 506: return "variant also negotiates";
    case 507: return "insufficient storage";
    case 508: return "loop detected";
    case 510: return "not extended";
    case 511: return "network authentication required";
    default: return "error";
  }
}

namespace {

/// Whether `token` holds a control character: C0, DEL, or C1 (U+0080–U+009F, in UTF-8 or as a bare byte),
/// which some servers and proxies read as a line break.
bool holdsControlCharacter(std::string_view token) {
  for (size_t pos = 0; pos < token.size();) {
    const unsigned char first = static_cast<unsigned char>(token[pos]);
    const long cp = decodeUTF8(token, pos);
    const long control = cp < 0 ? first : cp;
    if (control < 0x20 || (control >= 0x7F && control <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

void checkToken(const std::string& token, const std::string& source) {
  // The token goes into a header line, where a line break would add headers of the sender's choosing.
  // The message names where the token came from, never the token.
  if (holdsControlCharacter(token)) {
    throw UsageError(
        fmt::format("the admin token from {} holds a control character; tokens are sent in a header, "
                    "which cannot carry one",
                    source));
  }
}

namespace {

/// The failure of a request `shown` that its proxy (described as "<URL> from env <variable>") did not
/// carry through, for `reason`.
ProxyFailure proxyFailure(const std::string& method, const std::string& shown, std::string_view reason,
                          const std::string& proxy) {
  return ProxyFailure(fmt::format("{} {}: the proxy failed: {}\n  proxy {}", method, shown, reason, lineSafe(proxy)),
                      lineSafe(proxy));
}

/// `bytes` as a message shows it: "8 MiB".
std::string shownSize(size_t bytes) {
  std::string text = byteSizeText(bytes);
  return text.insert(text.find_first_not_of("0123456789"), " ");
}

/// The failure of a request `shown` at the admin API `path` whose answer was longer than `limit`, the
/// most the client reads: a cut answer is never decoded, where it would read as a malformed one.
std::string tooLarge(const std::string& method, const std::string& shown, std::string_view path, size_t limit) {
  const std::string_view query = path.substr(std::min(path.find('?'), path.size()));
  const bool limited =
      query.find("?limit=") != std::string_view::npos || query.find("&limit=") != std::string_view::npos;
  const std::string larger = fmt::format("set QUARNEL_MAX_ANSWER={} to read it", byteSizeText(4 * limit));
  return fmt::format("{} {}: the answer is larger than {}, the most quarnel reads; {}", method, shown, shownSize(limit),
                     limited ? "ask for fewer entries with a smaller --limit, or " + larger
                             : "it was not used, as a part of it would pass for the whole; " + larger);
}

/// The new base URL when `location` is `url` moved to another base (the rest of the address kept);
/// empty when it is not.
std::string movedBase(const std::string& url, const std::string& base, const std::string& location) {
  const std::string rest = url.substr(base.size());
  if (rest.empty() || !location.ends_with(rest) || location.size() == rest.size()) return "";
  return location.substr(0, location.size() - rest.size());
}

}  // namespace

Client::Client(const Resolved& r, bool insecure, const Platform& platform)
    : BaseURL(r.URL), Prefix(r.Prefix), Token(r.Token), TokenSource(r.TokenSource), URLSource(r.URLSource),
      Insecure(insecure), MaxAnswer(r.MaxAnswer), transport_(platform) {
  checkToken(Token, TokenSource);
}

std::string Client::api(std::string_view path) const { return BaseURL + Prefix + "/api/v1" + std::string(path); }

HttpRequest Client::request(const std::string& method, std::string_view path,
                            const std::optional<OrderedJson>& body) const {
  HttpRequest request;
  request.method = method;
  request.url = api(path);
  request.insecure = Insecure;
  request.maxBody = MaxAnswer;
  if (body) {
    request.body = body->dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    request.headers.push_back("Content-Type: application/json");
  }
  request.headers.push_back("Accept: application/json");
  request.headers.push_back(std::string("User-Agent: ") + userAgent);
  if (!Token.empty()) request.headers.push_back("Authorization: Bearer " + Token);
  return request;
}

std::string Client::send(const std::string& method, std::string_view path, const std::optional<OrderedJson>& body) {
  const HttpRequest request = this->request(method, path, body);
  // The URL is what --url, --prefix or the file gave, garbage included: it stays on its line.
  const std::string shown = lineSafe(redactURL(request.url));
  HttpResponse response;
  try {
    response = transport_.perform(request);
  } catch (const RedirectRefused& e) {
    throw Failure(
        movedMessage(request, e.Status, e.Location, "",
                     "a change is never re-sent as a redirect asks; point the base URL at the instance itself"));
  } catch (const AnswerBrokeOff& e) {
    throw Failure(fmt::format("reading the answer to {} {}: {}", method, shown, lineSafe(e.what())));
  } catch (const TransportError& e) {
    if (!e.Proxy.empty()) throw proxyFailure(method, shown, lineSafe(e.what()), e.Proxy);
    throw Failure(
        fmt::format("{} {}: {}\n  base URL came from {}", method, shown, lineSafe(e.what()), lineSafe(URLSource)));
  }
  if (response.status == 407 && !response.proxy.empty()) {
    throw proxyFailure(method, shown, "it answered 407 proxy authentication required", response.proxy);
  }
  if ((response.status == 401 || response.status == 403) && response.withheldByStatus != 0) {
    throw Failure(movedMessage(request, response.withheldByStatus, response.withheldAt,
                               ", where the admin token is not sent: it goes only to the base URL's own scheme, host "
                               "and port",
                               ""));
  }
  if (response.status >= 400) {
    throw APIError(method, shown, response.status, std::move(response.body), TokenSource,
                   response.header("Content-Type").value_or(""));
  }
  if (response.cutShort) throw AnswerTooLarge(tooLarge(method, shown, path, MaxAnswer));
  return std::move(response.body);
}

std::string Client::movedMessage(const HttpRequest& request, long status, const std::string& location,
                                 std::string_view why, std::string_view otherwise) const {
  std::string message = location.empty()
                            ? fmt::format("{} {} was answered {} and not redirected; nothing was changed",
                                          request.method, redactURL(request.url), status)
                            : fmt::format("{} {} was redirected ({}) to {}{}; nothing was changed", request.method,
                                          redactURL(request.url), status, redactURL(location), why);
  if (const std::string base = movedBase(request.url, BaseURL, location); !base.empty()) {
    message += fmt::format("\n  use {} as the base URL", redactURL(base));
  } else if (!otherwise.empty()) {
    message += fmt::format("\n  {}", otherwise);
  }
  return message + "\n  base URL came from " + URLSource;
}

}  // namespace quarnel
