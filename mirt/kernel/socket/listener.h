#pragma once

#include <cstdint>
#include <functional>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/socket_handle.h"

/// The listener loops of the servers. Each `start` runs its server's listener as a process of its own,
/// which has already named itself; the loop ends when the server's `stop` closes the socket.
namespace mirt {

struct socket_address;

/// A server's listening socket, -1 while it is stopped, and which start made it: a listener that ends
/// after a stop and a new start, whose socket may have the same number, leaves the new one alone.
struct server_listener {
  int socket = -1;
  uint32_t generation = 0;
};

/// What a listener starts for each caller: a process `name` with a stack of `stack_words`, whose
/// `body` owns the connection. A caller that comes while the heap is low, or for whom no process can
/// be made, is sent `overload` and turned away; a null `overload` means no memory check, and such a
/// caller goes without a word.
struct tcp_service {
  const char* name;
  int stack_words;
  const char* overload;
  void (*body)(Socket connection);
  /// Called once the socket listens, before the first caller.
  void (*listening)() = nullptr;
};

/// The port that the `start` row was given, else the server's own.
uint16_t port_argument(Args argv, uint16_t server_port);

/// Listens on the TCP port, on any address, with a clone for each caller, and serves the callers until
/// the socket is closed. -1 at once when the socket cannot be made, bound or listened on. May wait.
int tcp_listen(server_listener& listener, uint16_t port, const tcp_service& service);

/// Serves the callers of a stream socket that listens already, of any family, as `tcp_listen` does,
/// until the socket is closed. May wait.
int serve_callers(server_listener& listener, int s, const tcp_service& service);

/// What a datagram server does with one datagram, in the listener's process.
using datagram_handler = std::function<void(Packet datagram, const socket_address& from)>;

/// Binds a datagram socket to the port, on any address, and hands each datagram that comes to `handle`
/// until the socket is closed. -1 at once when the socket cannot be made or bound. May wait.
int udp_listen(server_listener& listener, uint16_t port, const datagram_handler& handle);

/// Closes the listening socket, which ends its listener; the connections that it started go on.
int listener_stop(server_listener& listener);

}  // namespace mirt
