// The admin API under `<prefix>/api/v1`, guarded by the bearer token, and the health endpoint.
#pragma once

#include <string>

#include "store.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace quarnel::sandbox {

/// The version the health endpoint reports.
extern const char* const sandboxVersion;

/// Registers the admin API routes and `/healthz` on `server`, answering from `store`.
void addAdminRoutes(httplib::Server& server, Store& store, const std::string& prefix, const std::string& token);

/// Who sent `request`: its peer address and User-Agent.
Visitor visitorOf(const httplib::Request& request);

/// `text` with the characters that mean something in a regular expression escaped.
std::string regexEscaped(const std::string& text);

}  // namespace quarnel::sandbox
