/*
 * Turns HTTP requests under the admin prefix into calls on the Store, and their results into JSON
 * answers. Each admin route gets a handler made by guarded(), which tests the bearer token and
 * then runs a small action that reads path groups, query parameters and body and returns an
 * Answer. The helpers refuse bad input by throwing, and guarded() turns a Problem into an error
 * answer, so they must be called inside an action. The handlers hold the Store by reference, so it
 * must outlive the server.
 */
#include "routes.h"

#include <httplib.h>

#include <functional>
#include <optional>
#include <string_view>

namespace quarnel::sandbox {

// SANDBOX_VERSION must expand to a string literal, because the suffix is joined to it at compile
// time. The extern declaration in routes.h gives this constant external linkage.
const char* const sandboxVersion = SANDBOX_VERSION "-sandbox";

namespace {

/// What an admin route answers: a status and a JSON body (null for none).
struct Answer {
  int status = 200;
  json body;
};

using Action = std::function<Answer(const httplib::Request&)>;

// A null body leaves the response without content or content type, as the 204 answers need; an
// empty object or list is still sent.
void sendJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  if (!body.is_null()) response.set_content(body.dump() + "\n", "application/json");
}

/// Whether the request carries the admin token; answers 401 or 403 when it does not.
bool authorised(const httplib::Request& request, httplib::Response& response, const std::string& token) {
  const std::string credential = request.get_header_value("Authorization");
  // With position 0, rfind is a plain prefix test. A missing header reads as empty text and so
  // gets the 401 with its challenge, as does a scheme in another case, such as "bearer".
  if (credential.rfind("Bearer ", 0) != 0) {
    response.set_header("WWW-Authenticate", "Bearer realm=\"quarnel-sandbox\"");
    sendJson(response, 401, {{"error", "no bearer token — send Authorization: Bearer <admin token>"}});
    return false;
  }
  // 7 is the length of "Bearer " with its space; the rest must equal the token exactly.
  if (credential.substr(7) != token) {
    sendJson(response, 403, {{"error", "this bearer token is not the instance's admin token"}});
    return false;
  }
  return true;
}

// The token is copied and the action moved into the handler, since both must live on after
// registration. When authorised() returns false it has already written the refusal, so the handler
// just returns.
httplib::Server::Handler guarded(const std::string& token, Action action) {
  return [token, action = std::move(action)](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request, response, token)) return;
    try {
      const Answer answer = action(request);
      sendJson(response, answer.status, answer.body);
    } catch (const Problem& problem) {
      sendJson(response, problem.status(), problem.body());
    }
  };
}

// An empty or whitespace-only body counts as {}, so a request without one still yields an object.
// Otherwise the result may be any JSON value, since nothing here demands an object.
json bodyOf(const httplib::Request& request) {
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  try {
    return json::parse(request.body);
  } catch (const json::parse_error& error) {
    throw badRequest(std::string("the body is not JSON: ") + error.what());
  }
}

// Gives the fallback only when the parameter is absent; one sent with an empty value is refused.
long long wholeParam(const httplib::Request& request, const std::string& name, long long fallback, long long minimum,
                     long long maximum) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  const std::string problem =
      "must be a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    // stoll stops at the first character it cannot use, so "12x" gives 12 with used 2 against a
    // size of 3 and is refused. Text without a number, or a number beyond long long, throws
    // instead; both ways end at the badRequest below.
    if (used == text.size() && value >= minimum && value <= maximum) return value;
  } catch (const std::exception&) {
  }
  throw badRequest(name + " " + problem, {{name, {problem}}});
}

// Unlike in wholeParam, an empty value such as `from=` counts as absent.
std::optional<Day> dayParam(const httplib::Request& request, const std::string& name) {
  if (!request.has_param(name) || request.get_param_value(name).empty()) return std::nullopt;
  if (const auto day = parseDay(request.get_param_value(name))) return day;
  throw badRequest(name + " must be YYYY-MM-DD", {{name, {"must be YYYY-MM-DD"}}});
}

StatsRange statsRange(const httplib::Request& request) {
  const long long days = wholeParam(request, "days", 30, 1, 3660);
  StatsRange range;
  range.top = wholeParam(request, "top", 20, 1, 1000);
  range.to = dayParam(request, "to").value_or(dayOf(now()));
  // A `from` that was sent wins over `days`. Otherwise both end days are counted, hence days - 1:
  // with 30 days and `to` on the 30th, `from` is the 1st. As days is at least 1, a derived start
  // cannot lie after `to`, so the test below only catches one that was sent.
  range.from = dayParam(request, "from").value_or(range.to - std::chrono::days{days - 1});
  if (range.from > range.to) throw badRequest("from lies after to", {{"from", {"lies after to"}}});
  return range;
}

RequestFilter requestFilter(const httplib::Request& request) {
  RequestFilter filter;
  filter.limit = wholeParam(request, "limit", 200, 1, 1'000'000);
  filter.from = dayParam(request, "from");
  filter.to = dayParam(request, "to");
  filter.find = request.get_param_value("q");
  return filter;
}

// Group 0 is the whole path, 1 the site, and 2, on routes that have it, the pin, link or ticket.
std::string match(const httplib::Request& request, size_t group) { return request.matches[group].str(); }

void addSiteRoutes(httplib::Server& server, Store& store, const std::string& site, const std::string& token) {
  server.Get(site, guarded(token, [&store](const auto& r) { return Answer{200, store.site(match(r, 1))}; }));
  server.Put(site, guarded(token, [&store](const auto& r) {
               // putSite also tells whether the site was new, which picks 201 over 200.
               const auto [record, created] = store.putSite(match(r, 1), bodyOf(r));
               return Answer{created ? 201 : 200, record};
             }));
  server.Delete(site, guarded(token, [&store](const auto& r) {
                  store.deleteSite(match(r, 1));
                  return Answer{204, nullptr};
                }));
}

// Creating and revoking hand the caller's address and User-Agent to the Store; listing does not.
void addCredentialRoutes(httplib::Server& server, Store& store, const std::string& site, const std::string& token) {
  server.Get(site + "/pins", guarded(token, [&store](const auto& r) { return Answer{200, store.pins(match(r, 1))}; }));
  server.Post(site + "/pins", guarded(token, [&store](const auto& r) {
                return Answer{201, store.createPin(match(r, 1), bodyOf(r), visitorOf(r))};
              }));
  server.Delete(site + "/pins/([^/]+)", guarded(token, [&store](const auto& r) {
                  store.revokePin(match(r, 1), match(r, 2), visitorOf(r));
                  return Answer{204, nullptr};
                }));
  server.Get(site + "/links", guarded(token, [&store](const auto& r) {
               return Answer{200, store.links(match(r, 1))};
             }));
  server.Post(site + "/links", guarded(token, [&store](const auto& r) {
                return Answer{201, store.createLink(match(r, 1), bodyOf(r), visitorOf(r))};
              }));
  server.Delete(site + "/links/([^/]+)", guarded(token, [&store](const auto& r) {
                  store.revokeLink(match(r, 1), match(r, 2), visitorOf(r));
                  return Answer{204, nullptr};
                }));
}

void addTicketRoutes(httplib::Server& server, Store& store, const std::string& site, const std::string& token) {
  server.Get(site + "/tickets", guarded(token, [&store](const auto& r) {
               // Without a `status` parameter the Store receives empty text.
               return Answer{200, store.tickets(match(r, 1), r.get_param_value("status"))};
             }));
  server.Get(site + "/tickets/([^/]+)", guarded(token, [&store](const auto& r) {
               return Answer{200, store.ticket(match(r, 1), match(r, 2))};
             }));
  server.Patch(site + "/tickets/([^/]+)", guarded(token, [&store](const auto& r) {
                 return Answer{200, store.patchTicket(match(r, 1), match(r, 2), bodyOf(r))};
               }));
}

void addReadingRoutes(httplib::Server& server, Store& store, const std::string& site, const std::string& token) {
  server.Get(site + "/audit", guarded(token, [&store](const auto& r) {
               return Answer{200, store.audit(match(r, 1), wholeParam(r, "limit", 200, 1, 1'000'000))};
             }));
  server.Get(site + "/requests", guarded(token, [&store](const auto& r) {
               return Answer{200, store.requests(match(r, 1), requestFilter(r))};
             }));
  server.Get(site + "/stats", guarded(token, [&store](const auto& r) {
               return Answer{200, store.stats(match(r, 1), statsRange(r))};
             }));
  server.Get(site + "/stats/cohorts", guarded(token, [&store](const auto& r) {
               // The limits 2 to 52 keep the cast to int from losing anything.
               return Answer{200, store.cohorts(match(r, 1), static_cast<int>(wholeParam(r, "weeks", 12, 2, 52)))};
             }));
}

}  // namespace

Visitor visitorOf(const httplib::Request& request) {
  return Visitor{request.remote_addr, request.get_header_value("User-Agent")};
}

// Puts a backslash before each special character, so "/a.b" becomes "/a\.b" and its dot matches
// only a dot.
std::string regexEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

void addAdminRoutes(httplib::Server& server, Store& store, const std::string& prefix, const std::string& token) {
  // httplib reads these routes as regular expressions, so the prefix must be escaped to match
  // literally.
  const std::string api = regexEscaped(prefix) + "/api/v1";
  // The group cannot cross a slash and httplib matches the whole path, so `/sites/x/pins` does not
  // fall to the single-site route, whatever the order of registration.
  const std::string site = api + "/sites/([^/]+)";
  // Stands outside both the prefix and guarded(), so a health probe needs no token.
  server.Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
    sendJson(response, 200, {{"status", "ok"}, {"version", sandboxVersion}});
  });
  server.Get(api + "/sites", guarded(token, [&store](const auto&) { return Answer{200, store.sites()}; }));
  addSiteRoutes(server, store, site, token);
  addCredentialRoutes(server, store, site, token);
  addTicketRoutes(server, store, site, token);
  addReadingRoutes(server, store, site, token);
}

}  // namespace quarnel::sandbox
