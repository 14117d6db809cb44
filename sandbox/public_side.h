// What visitors see: each site on its hostnames (chosen by the Host header), the gate page with its
// PIN form, share link redemption, and the stand-in for the upstream a real instance would forward
// to. The reserved prefix is served on every hostname.
#pragma once

#include <string>

#include "store.h"

namespace httplib {
class Server;
}

namespace quarnel::sandbox {

/// Registers the public side on `server`: Host routing, `<prefix>/gate`, `<prefix>/gate/pin`,
/// `<prefix>/share/<id>`, and the answers for routes nobody serves.
void addPublicSide(httplib::Server& server, Store& store, const std::string& prefix, bool secure);

}  // namespace quarnel::sandbox
