// What visitors see: each site on its hostnames (chosen by the Host header), the gate page with its
// PIN form, share link redemption, and the stand-in for the upstream a real instance would forward
// to. The reserved prefix is served on every hostname.
#pragma once

#include <functional>

#include <string>

#include "store.h"

namespace httplib {
class Server;
}

namespace quarnel::sandbox {

/// Whether the upstream of a site (by slug) is still starting: its hostnames then answer every
/// request 503 upstream-not-running, as an instance does while a container comes up.
using UpstreamStarting = std::function<bool(const std::string& slug)>;

/// Registers the public side on `server`: Host routing, `<prefix>/gate`, `<prefix>/gate/pin`,
/// `<prefix>/share/<id>`, and the answers for routes nobody serves.
void addPublicSide(httplib::Server& server, Store& store, const std::string& prefix, bool secure,
                   const UpstreamStarting& starting = nullptr);

}  // namespace quarnel::sandbox
