/*
 * Holds one run's shared context and creates its client on demand, with transport tracing sent to
 * `err`.
 */
#include "app.h"

#include <utility>

#include "client.h"
#include "config.h"

namespace quarnel {

App::App(Globals g, std::ostream& o, std::ostream& e, const Platform& p, std::span<const Command* const> c)
    : globals(std::move(g)), out(o), err(e), platform(p), commands(c) {}

// Defined here because deleting the client needs its complete type.
App::~App() = default;

Client& App::client() {
  if (!client_) {
    client_ = std::make_unique<Client>(resolve(globals, platform), globals.insecure, platform);
    client_->transport().traceTo(err);
  }
  return *client_;
}

}  // namespace quarnel
