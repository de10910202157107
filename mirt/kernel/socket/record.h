#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <variant>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/socket/socket.h"

/// The inside of the socket layer. Outside this folder only the mailbox includes it, to see who owns a
/// user's sockets, of what kind they are and how many hold them.
namespace mirt {

struct AXCB;
struct TCB;
struct UCB;
struct lzw_state;
struct raw_ip_control_block;

/// The kinds of socket, by the numbers that `socket` shows; 0 is a free slot.
enum class SocketType : uint8_t {
  not_used = 0,
  tcp = 1,
  udp = 2,
  ax25_i = 3,
  ax25_ui = 4,
  raw_ip = 5,
  netrom3 = 6,
  netrom = 7,
  local_stream = 8,
  local_datagram = 9,
};

/// Indexed by `SocketType`.
extern const std::array<const char*, 10> socket_type_names;

/// Character output gathers in a buffer of this many bytes.
constexpr size_t output_buffer_size = 512;

/// One local pipe. The writing and the reading end share the socket's number, so what is sent on a local
/// socket is what is received from it.
struct local_socket_pair {
  PacketQueue queue;  ///< a stream keeps everything in one packet
  size_t limit = 0;   ///< bytes for a stream, packets for datagrams
  bool close_when_drained = false;
};

/// A transport's block is its own to free; the pipe belongs to the socket.
using ProtocolBlock =
    std::variant<std::monostate, TCB*, UCB*, AXCB*, raw_ip_control_block*, Owned<local_socket_pair>>;

/// Why the last connection ended: TCP gives a reason, an ICMP type and code; AX.25 a reason.
using CloseReasons = std::array<uint8_t, 4>;

struct sock_record {
  Weak<process_record> owner;
  int references = 1;
  bool noblock = false;  ///< every call that would wait fails with `would_block` instead
  SocketType type = SocketType::not_used;

  /// Connections of a listener that are yet to be accepted: clones, whose one reference this holds, or
  /// the listener itself when it was not cloning.
  std::deque<int> ready;
  bool ready_itself = false;

  ProtocolBlock block;
  Owned<socket_address> local_name;
  int local_length = 0;
  Owned<socket_address> peer_name;
  int peer_length = 0;
  CloseReasons close_reasons{};

  Packet output;  ///< text written and not yet sent; it has `output_buffer_size` bytes of room
  Packet input;   ///< received and not yet read a character at a time

  std::array<char, 3> eol{};  ///< NUL-padded
  uint16_t mode = sock_mode::binary;
  int flush_char = '\n';

  /// Compression of the characters that pass, each way; null while it is off.
  Owned<lzw_state> lzw_send;
  Owned<lzw_state> lzw_receive;
  int16_t write_lock = 0;  ///< held by a write that passes the compressor

  Anchor anchor;

  bool has_block() const { return !std::holds_alternative<std::monostate>(block); }
};

inline bool is_local(const sock_record& socket) {
  return socket.type == SocketType::local_stream || socket.type == SocketType::local_datagram;
}

/// Leaves the error in `sock_errno` and returns -1.
inline int sock_fail(int error) {
  sock_errno = error;
  return -1;
}

/// As `sock_lookup`, but it sets `bad_socket` too.
sock_record* sock_require(int s);

/// The lowest free slot, or null.
sock_record* sock_free_slot();

/// The number of a record in the table.
int sock_number(const sock_record& socket);

/// The end of line in use, up to its first NUL.
std::string_view sock_eol(const sock_record& socket);

/// What a transport's upcalls do with the socket that its block names (-1 for none).
///
/// Data came, or room to send: wakes every process that waits on the socket, reader and writer alike,
/// and lets them run before the transport goes on.
void sock_wake_and_yield(int s);

/// The state of the connection changed: wakes every waiter.
void sock_wake_all(int s);

/// A connection came in on the listener: a clone with its settings and owner, or with `clone` false the
/// listener itself, queued for `sock_accept`. The transport then gives it the block and its names, and
/// calls `sock_announce_connection`. Null when no slot is free: the transport then aborts the connection.
sock_record* sock_accept_connection(sock_record& listener, bool clone);
void sock_announce_connection(int listener);

/// The connection has gone. On a normal close what it received in order can still be read, so `unread`
/// joins the input buffer; otherwise it is dropped.
void sock_connection_gone(sock_record& socket, const CloseReasons& reasons, Packet unread);

/// Binds the next automatic port, or for the AX.25 family a callsign of zeros.
int sock_autobind(int s, int family);

/// Stores a heap copy of a name.
void sock_set_name(Owned<socket_address>& name, int& length, const socket_address& address,
                   int address_length);

/// Gives the caller a copy of a stored name, its length cut to the caller's; no name gives a length of 0.
int copy_name(const Owned<socket_address>& name, int name_length, socket_address* address, int* length);

/// The local pipe's calls.
int local_send(sock_record& socket, Packet chain);
int local_receive(sock_record& socket, Packet* chain);
int local_queue_length(const sock_record& socket, int direction);
/// A local pair closes at once when nothing waits in it; else once the peer has read it all.
int shut_down_local(sock_record& socket);

/// The raw IP socket's calls.
int raw_open(sock_record& socket, int protocol);
void raw_release(sock_record& socket);
int raw_receive(const Weak<sock_record>& socket, Packet* chain, socket_address* from, int* length);
int raw_send(sock_record& socket, Packet chain, const socket_address& to);
int raw_queue_length(const sock_record& socket, int direction);

/// The TCP socket's calls. Receiving and connecting may wait; sending and shutting down may yield.
int sock_tcp_listen(sock_record& socket, int backlog);
int sock_tcp_connect(sock_record& socket);
int sock_tcp_receive(const Weak<sock_record>& socket, Packet* chain);
int sock_tcp_send(sock_record& socket, Packet chain);
bool sock_tcp_over_limit(const sock_record& socket);
int sock_tcp_shutdown(sock_record& socket, int how);
void sock_tcp_release(sock_record& socket);
int sock_tcp_queue_length(const sock_record& socket, int direction);
int sock_tcp_kick(sock_record& socket);
const char* sock_tcp_state_text(const sock_record& socket);
/// TCP's name for a close reason kept on the socket; null for a number TCP does not give.
const char* sock_tcp_reason_text(uint8_t reason);

/// The AX.25 socket's calls. Receiving and connecting may wait; sending and shutting down may yield.
int sock_ax25_listen(sock_record& socket, int backlog);
int sock_ax25_connect(sock_record& socket);
int sock_ax25_receive(const Weak<sock_record>& socket, Packet* chain);
int sock_ax25_send(sock_record& socket, Packet chain);
bool sock_ax25_over_limit(const sock_record& socket);
int sock_ax25_send_ui(sock_record& socket, Packet chain, const socket_address& to);
int sock_ax25_shutdown(sock_record& socket, int how);
void sock_ax25_release(sock_record& socket);
int sock_ax25_queue_length(const sock_record& socket, int direction);
int sock_ax25_kick(sock_record& socket);
const char* sock_ax25_state_text(const sock_record& socket);

/// The UDP socket's calls: a bound socket holds its port.
int sock_udp_bind(sock_record& socket);
void sock_udp_release(sock_record& socket);
int sock_udp_receive(const Weak<sock_record>& socket, Packet* chain, socket_address* from, int* length);
int sock_udp_send(sock_record& socket, Packet chain, const socket_address& to);
int sock_udp_queue_length(const sock_record& socket, int direction);

/// Whether a sender would be made to wait now.
bool sock_is_over_limit(const sock_record& socket);

}  // namespace mirt
