#pragma once

#include "zorv/kernel/socket/record.h"

namespace zorv {

enum class TcpState : uint8_t;

/// What one type of socket does for each call. A routine that is null is a call that the type lacks.
///
/// The callers see to names, buffers and waiting, so a routine waits only where it says so. All but `open`,
/// `bind`, `listen`, `connect` and `send` can count on a protocol block.
struct Transport {
  SocketType type;
  const char* name;
  Family family;
  const char* eol = "";

  /// Whether it is connected by name alone, and each send may name another destination.
  bool connectionless = false;

  /// The error of a send whose connection ended while it waited.
  int error_when_gone = sock_error::not_connected;

  /// These return 0 or fail, as the calls that they serve. `connect` may wait.
  int (*open)(sock_record& socket, uint8_t protocol) = nullptr;
  int (*bind)(sock_record& socket) = nullptr;
  int (*listen)(sock_record& socket, bool clone) = nullptr;
  int (*connect)(sock_record& socket) = nullptr;

  /// Queues the packet, however much is queued already. `to` is null unless connectionless. May yield.
  int (*send)(sock_record& socket, Packet packet, const socket_address* to) = nullptr;
  bool (*is_over_limit)(const sock_record& socket) = nullptr;

  /// The result of `sock_recv_buffer`, or no value while nothing has come. May yield.
  std::optional<int> (*receive)(sock_record& socket, Packet& packet, socket_address& from) = nullptr;

  int (*queue_length)(const sock_record& socket, Queue which) = nullptr;

  /// These may yield.
  int (*kick)(sock_record& socket) = nullptr;
  void (*shutdown)(sock_record& socket, Shutdown how) = nullptr;

  /// Lets go of a block that is not the socket's own. Runs under a `NoWait`.
  void (*close)(sock_record& socket) = nullptr;

  const char* (*state_text)(const sock_record& socket) = nullptr;
  const char* (*reason_text)(SocketEnd reason) = nullptr;
  const timer_record* (*retry_timer)(const sock_record& socket) = nullptr;

  /// Prints the protocol block for `socket`. May wait.
  void (*show)(const sock_record& socket) = nullptr;
};

extern const Transport tcp_transport;
extern const Transport udp_transport;
extern const Transport raw_ip_transport;
extern const Transport ax25_link_transport;
extern const Transport ax25_datagram_transport;
extern const Transport local_stream_transport;
extern const Transport local_datagram_transport;
extern const Transport file_transport;

/// The `show` of a type that has only its queues to show.
void sock_show_queues(const sock_record& socket, const char* unit);

/// Gives the socket a connection that a caller has opened, with its names and the socket upcalls.
void sock_adopt_tcp(sock_record& socket, TCB& tcb);

/// The state upcall among those: it detaches the socket when the connection has closed.
void sock_tcp_state_upcall(TCB& tcb, TcpState old_state, TcpState new_state);

/// The end of a `connect`: waits until the connection is up, or fails when it has gone. May wait.
int sock_await_connection(sock_record& socket, bool (*is_up)(const sock_record& socket));

}  // namespace zorv
