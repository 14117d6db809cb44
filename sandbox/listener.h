// Binding an HTTP server of the server library to loopback so that it takes many connections at once;
// shared by the sandbox and the tests' instance.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>

namespace quarnel::sandbox {

/// Binds `server` to `port` on 127.0.0.1 (0: a free one) and returns the port, or -1 with errno
/// saying why (EADDRINUSE when another process listens there).
///
/// The server library's own socket options add SO_REUSEPORT, with which a second server binds a port
/// that one already listens on and the kernel splits the connections between the two; only
/// SO_REUSEADDR is set here, so a busy port is refused as every server refuses it, while one left in
/// TIME_WAIT by a server that just stopped can be bound again at once.
///
/// The server library listens with a backlog of 5: of a client that opens dozens of connections at
/// once, as `doctor --all` does, most would have their first packet dropped and resent a second
/// later. The listening socket is caught as it is made and, once bound, given the system's backlog.
inline int bindLoopback(httplib::Server& server, int port) {
  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = socket;
  });
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound > 0) ::listen(listening, SOMAXCONN);
  return bound;
}

}  // namespace quarnel::sandbox
