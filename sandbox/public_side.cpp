#include "public_side.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

#include "hostnames.h"
#include "routes.h"
#include "site_record.h"

namespace quarnel::sandbox {

namespace {

const char* const sessionCookie = "quarnel_session";

/// The gate page's wording in one language.
struct Wording {
  const char* privatePreview;
  const char* pinLabel;
  const char* enter;
  const char* wrongPin;
  const char* otherWays;
  const char* noWay;
};

const Wording& wordingFor(const std::string& locale) {
  static const Wording english{
      "This preview is private.", "PIN", "Enter", "That PIN does not open this preview.", "Other ways in:",
      "Every way in is closed."};
  static const Wording danish{"Denne forhåndsvisning er privat.",
                              "PIN-kode",
                              "Fortsæt",
                              "Den PIN-kode åbner ikke denne forhåndsvisning.",
                              "Andre veje ind:",
                              "Alle veje ind er lukket."};
  return locale == "da" ? danish : english;
}

// Single quotes are left as they are, so text from here belongs in element content or in
// double-quoted attributes.
std::string escapedHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Encodes byte by byte, keeping slashes: "/a?b=1" becomes "/a%3Fb%3D1". The bytes are unsigned, so
// the shift gives an index from 0 to 15 for non-ASCII text too.
std::string escapedQuery(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.~/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Null, another type and empty text give the fallback, so callers need no check of their own for
// an unset field.
std::string textOr(const json& value, const std::string& fallback) {
  return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

// Drops the port and trailing dots: "shop.example.:8787" becomes "shop.example". In a bare "[::1]"
// a bracket follows the last colon, so that colon is part of the address and nothing is cut.
std::string hostOf(const httplib::Request& request) {
  std::string host = request.get_header_value("Host");
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.resize(colon);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

/// The slug and record of the site that serves the Host of `request`, sent as the site stores it or
/// in the other form of an internationalised name ("xn--bcher-kva.example" for "bücher.example").
std::optional<std::pair<std::string, json>> siteOf(const Store& store, const httplib::Request& request) {
  const std::string host = hostOf(request);
  // The name as sent comes first. If it has no ASCII form, value_or repeats it, which costs one
  // more lookup of the same name.
  for (const std::string& name : {host, asciiHostname(host).value_or(host), unicodeHostname(host)}) {
    if (auto hosted = store.siteForHost(name)) return hosted;
  }
  return std::nullopt;
}

// Returns the first cookie of that name, or empty text when there is none. From "a=1;
// quarnel_session=xyz" it cuts "a=1", then "quarnel_session=xyz" without its leading space, and
// returns "xyz".
std::string cookieOf(const httplib::Request& request, const std::string& name) {
  const std::string cookies = request.get_header_value("Cookie");
  const std::string wanted = name + "=";
  for (size_t start = 0; start < cookies.size();) {
    // For the last pair find gives npos; capping it at the size lets start = end + 1 end the loop
    // instead of wrapping round to 0.
    const size_t end = std::min(cookies.find(';', start), cookies.size());
    std::string pair = cookies.substr(start, end - start);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.rfind(wanted, 0) == 0) return pair.substr(wanted.size());
    start = end + 1;
  }
  return "";
}

/// A path on the same site to send a visitor back to; anything else becomes "/".
std::string safeReturn(const std::string& target) {
  // Browsers read "//other.example" as another host and treat a backslash like a slash, so both
  // would lead off the site.
  const bool local =
      !target.empty() && target[0] == '/' && target.rfind("//", 0) != 0 && target.find('\\') == std::string::npos;
  return local ? target : "/";
}

bool isCrawler(const std::string& userAgent) {
  const std::string agent = lowerCase(userAgent);
  for (const char* word : {"bot", "crawler", "spider", "slurp", "gptbot"}) {
    if (agent.find(word) != std::string::npos) return true;
  }
  return false;
}

// A disabled site is not live, whatever its expiry. Without an expiry an enabled site stays live,
// and the moment of expiry itself still counts as live.
bool live(const json& record) {
  if (!record["enabled"].get<bool>()) return false;
  const auto expires = record["expiresAt"].is_string() ? parseTime(record["expiresAt"]) : std::nullopt;
  return !expires || *expires >= now();
}

// Escapes the title, locale and accent itself but inserts body as it is, so callers must escape
// the plain text they put into it.
std::string page(const json& record, const std::string& title, const std::string& body) {
  const std::string locale = textOr(record["theme"]["locale"], "en");
  const std::string accent = textOr(record["theme"]["accent"], "#f87f2e");
  return "<!doctype html>\n<html lang=\"" + escapedHtml(locale) + "\"><head><meta charset=\"utf-8\">" +
         "<meta name=\"robots\" content=\"noindex, nofollow\"><title>" + escapedHtml(title) + "</title>" +
         "<style>body{font-family:system-ui,sans-serif;max-width:36rem;margin:4rem auto;padding:0 1rem}" +
         "h1{color:" + escapedHtml(accent) + "}button{background:" + escapedHtml(accent) +
         ";color:#fff;border:0;padding:.5rem 1rem}footer{margin-top:3rem;color:#888;font-size:.8rem}</style>" +
         "</head><body><main>" + body + "</main><footer>quarnel-sandbox — a stand-in instance; " +
         "nothing here leaves this machine</footer></body></html>\n";
}

std::string siteName(const json& record) { return textOr(record["displayName"], record["slug"]); }

// Empty text means no other way is open; gatePage relies on that to leave out the list.
std::string otherWays(const json& record) {
  const json& access = record["access"];
  std::string ways;
  if (access["shareLinksEnabled"].get<bool>()) ways += "<li>a share link from whoever invited you</li>";
  if (access["magicLinkEnabled"].get<bool>()) ways += "<li>an email magic link (the sandbox sends no mail)</li>";
  if (record["sso"]["enabled"].get<bool>())
    ways += "<li>" + escapedHtml(textOr(record["sso"]["label"], "single sign-on")) + "</li>";
  if (access["staffSsoEnabled"].get<bool>()) ways += "<li>staff sign-in</li>";
  return ways;
}

std::string gatePage(const json& record, const std::string& returnTo, const std::string& prefix, bool wrongPin) {
  const Wording& words = wordingFor(record["theme"]["locale"]);
  std::string body = "<h1>" + escapedHtml(textOr(record["theme"]["title"], siteName(record))) + "</h1><p>" +
                     escapedHtml(textOr(record["theme"]["subtitle"], words.privatePreview)) + "</p>";
  if (wrongPin) body += std::string("<p role=\"alert\"><strong>") + words.wrongPin + "</strong></p>";
  const bool pinForm = record["access"]["pinEnabled"].get<bool>();
  if (pinForm) {
    // The hidden field carries the return path through the post, so the PIN handler knows where to
    // send the visitor.
    body += "<form method=\"post\" action=\"" + escapedHtml(prefix) + "/gate/pin\">" +
            "<input type=\"hidden\" name=\"return\" value=\"" + escapedHtml(returnTo) + "\"><label>" + words.pinLabel +
            " <input name=\"pin\" autocomplete=\"one-time-code\" required></label> <button>" + words.enter +
            "</button></form>";
  }
  const std::string ways = otherWays(record);
  if (!ways.empty()) body += std::string("<p>") + words.otherWays + "</p><ul>" + ways + "</ul>";
  if (!pinForm && ways.empty()) body += std::string("<p>") + words.noWay + "</p>";
  return page(record, siteName(record), body);
}

std::string upstreamURL(const json& upstream) {
  return textOr(upstream["scheme"], "http") + "://" + upstream["host"].get<std::string>() + ":" +
         std::to_string(upstream["port"].get<long long>());
}

std::string standInPage(const json& record, const httplib::Request& request, const std::optional<Session>& session) {
  const json& injection = record["injection"];
  std::string body;
  if (injection["banner"].get<bool>()) {
    body += "<p style=\"background:#222;color:#fff;padding:.5rem\">" +
            escapedHtml(textOr(injection["bannerText"], "Private preview — please do not share")) + "</p>";
  }
  body += "<h1>" + escapedHtml(siteName(record)) + "</h1><p>The sandbox runs no upstream containers: a real " +
          "instance would forward <code>" + escapedHtml(request.method + " " + request.target) + "</code> to <code>" +
          escapedHtml(upstreamURL(record["upstream"])) + "</code>.</p>";
  if (session)
    body += "<p>Let in by " + escapedHtml(session->method) + " as " + escapedHtml(session->subject) + ".</p>";
  return page(record, siteName(record), body + textOr(injection["bodyHtml"], ""));
}

void sendHtml(httplib::Response& response, int status, const std::string& html) {
  response.status = status;
  response.set_content(html, "text/html; charset=utf-8");
}

// Status 303 makes the browser fetch the location with GET, even after the PIN form's POST. Secure
// is added only under TLS, because a browser may not keep or return such a cookie over plain HTTP.
void sendSession(httplib::Response& response, const std::string& id, const std::string& location, bool secure) {
  response.set_header("Set-Cookie", std::string(sessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax" +
                                        (secure ? "; Secure" : ""));
  response.status = 303;
  response.set_header("Location", location);
}

/// Answers a visitor of a site's hostname and returns the access word for the request log.
std::string serveSite(const httplib::Request& request, httplib::Response& response, const json& record,
                      const std::optional<Session>& session, const std::string& prefix) {
  // Set before the checks, so refusals and the redirect carry it too.
  if (record["injection"]["noIndex"].get<bool>()) response.set_header("X-Robots-Tag", "noindex, nofollow");
  // A site that is not live is closed to everyone, sessions included.
  if (!live(record)) {
    sendHtml(response, 503,
             page(record, siteName(record),
                  "<h1>" + escapedHtml(siteName(record)) + "</h1><p>This preview is not being served.</p>"));
    return "closed";
  }
  // Comes before the access check, so a crawler is refused on a public site as well.
  if (record["injection"]["blockCrawlerUserAgents"].get<bool>() && isCrawler(request.get_header_value("User-Agent"))) {
    sendHtml(response, 403, page(record, siteName(record), "<p>Crawlers are not let in.</p>"));
    return "crawler-blocked";
  }
  if (record["access"]["public"].get<bool>() || session) {
    sendHtml(response, 200, standInPage(record, request, session));
    // A session is named even on a public site, so the log shows how the visitor got in.
    return session ? session->method : "public";
  }
  response.status = 302;
  // Escaping keeps the target's own query inside the return value: "/a?b=1&c=2" would otherwise
  // lose "c=2" to the gate's parameters.
  response.set_header("Location", prefix + "/gate?return=" + escapedQuery(request.target));
  return "gate";
}

// Reads the status from the response, so it must be called after the answer has been filled in.
json requestEntry(const httplib::Request& request, const httplib::Response& response, const json& record,
                  const std::string& access, const std::optional<Session>& session, long long milliseconds) {
  const std::string query =
      request.target.find('?') == std::string::npos ? "" : request.target.substr(request.target.find('?') + 1);
  // The query is logged only if the site asks for it and it is not empty; path leaves it out in
  // either case.
  const bool keepQuery = record["requestLog"]["queryString"].get<bool>() && !query.empty();
  const std::string userAgent = request.get_header_value("User-Agent");
  return {{"ts", formatTime(now())},
          {"method", request.method},
          {"host", hostOf(request)},
          {"path", request.path},
          {"query", keepQuery ? json(query) : json(nullptr)},
          {"status", response.status},
          {"ms", milliseconds},
          {"ip", request.remote_addr},
          {"userAgent", userAgent},
          {"referer", request.has_header("Referer") ? json(request.get_header_value("Referer")) : json(nullptr)},
          {"access", access},
          {"subject", session ? json(session->subject) : json(nullptr)},
          {"bot", isCrawler(userAgent)},
          {"nav", request.get_header_value("Sec-Fetch-Mode") == "navigate"}};
}

// The returned handler outlives this call, so it copies prefix and starting and refers only to the
// store.
httplib::Server::HandlerWithResponse hostRouter(Store& store, const std::string& prefix,
                                                const UpstreamStarting& starting) {
  return [&store, prefix, starting](const httplib::Request& request, httplib::Response& response) {
    // Adding the slash keeps "/_quarnelx" a path of the site while "/_quarnel/gate" goes on to the
    // routes.
    if (request.path == prefix || request.path.rfind(prefix + "/", 0) == 0) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    const auto hosted = siteOf(store, request);
    // An unknown host goes on to the routes too, and the error handler answers if none matches.
    if (!hosted) return httplib::Server::HandlerResponse::Unhandled;
    const auto started = std::chrono::steady_clock::now();
    const auto& [slug, record] = *hosted;
    const auto session = store.session(slug, cookieOf(request, sessionCookie));
    const bool unready = starting && starting(slug);
    if (unready) {
      response.status = 503;
      response.set_content("upstream-not-running: the site's container is still starting\n",
                           "text/plain; charset=utf-8");
    }
    // A starting site skips serveSite, which would overwrite the 503; its expiry and the crawler
    // rule are not looked at until it is ready.
    const std::string access = unready ? "starting" : serveSite(request, response, record, session, prefix);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    store.recordRequest(slug, requestEntry(request, response, record, access, session, elapsed.count()));
    return httplib::Server::HandlerResponse::Handled;
  };
}

void answerNoSite(httplib::Response& response) {
  response.status = 404;
  response.set_content("no site claims this host\n", "text/plain; charset=utf-8");
}

// Registers the gate page, the PIN form's target and the share links. The library reads route
// patterns as regular expressions, so the prefix is escaped. These routes look the site up
// themselves, since the pre-routing handler lets prefix paths through before its own lookup.
void addGate(httplib::Server& server, Store& store, const std::string& prefix, bool secure) {
  server.Get(
      regexEscaped(prefix) + "/gate", [&store, prefix](const httplib::Request& request, httplib::Response& response) {
        const auto hosted = siteOf(store, request);
        if (!hosted) return answerNoSite(response);
        sendHtml(response, 200, gatePage(hosted->second, safeReturn(request.get_param_value("return")), prefix, false));
      });
  server.Post(regexEscaped(prefix) + "/gate/pin",
              [&store, prefix, secure](const httplib::Request& request, httplib::Response& response) {
                const auto hosted = siteOf(store, request);
                if (!hosted) return answerNoSite(response);
                const auto& [slug, record] = *hosted;
                const std::string returnTo = safeReturn(request.get_param_value("return"));
                const bool offered = record["access"]["pinEnabled"].get<bool>();
                // With the PIN switched off the store is not asked, and the visitor gets the same
                // 403 answer as for a wrong PIN.
                const auto id = offered ? store.admitWithPin(slug, request.get_param_value("pin"), visitorOf(request))
                                        : std::nullopt;
                if (id) return sendSession(response, *id, returnTo, secure);
                sendHtml(response, 403, gatePage(record, returnTo, prefix, true));
              });
  server.Get(regexEscaped(prefix) + "/share/([^/]+)",
             [&store, secure](const httplib::Request& request, httplib::Response& response) {
               const auto hosted = siteOf(store, request);
               if (!hosted) return answerNoSite(response);
               const auto& [slug, record] = *hosted;
               // matches[1] is the last path segment; exp and sig are passed on as the text
               // received, empty when absent, and the store judges them.
               const auto id = store.admitWithLink(slug, request.matches[1].str(), request.get_param_value("exp"),
                                                   request.get_param_value("sig"), visitorOf(request));
               // A share link names no page to return to, so the visitor starts at the root.
               if (id) return sendSession(response, *id, "/", secure);
               sendHtml(response, 403,
                        page(record, siteName(record), "<p>This share link does not open this preview any more.</p>"));
             });
}

}  // namespace

// The pre-routing handler runs before the library matches routes, so a known site's paths outside
// the prefix are answered without reaching them.
void addPublicSide(httplib::Server& server, Store& store, const std::string& prefix, bool secure,
                   const UpstreamStarting& starting) {
  server.set_pre_routing_handler(hostRouter(store, prefix, starting));
  addGate(server, store, prefix, secure);
  const std::string api = prefix + "/api/";
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([api](const httplib::Request& request, httplib::Response& response) {
        // The library runs this handler for error statuses, including those set by the gate and
        // the site pages; an answer that already has a body keeps it.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (request.path.rfind(api, 0) == 0) {
          response.set_content("{\"error\":\"no such endpoint\"}\n", "application/json");
        } else if (response.status == 404) {
          response.set_content("no site claims this host\n", "text/plain; charset=utf-8");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace quarnel::sandbox
