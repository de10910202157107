#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/core/socket_handle.h"

/// Sockets: one kind of handle for TCP, UDP, raw IP, AX.25, local queues and output files.
///
/// A call that fails returns -1, or no value, and leaves in `errno` a `sock_error` or the value of the
/// alert that ended its wait. A socket lives as long as a `Socket` refers to it, and no longer: nothing
/// but the end of the last one frees its record or its number.
namespace zorv {

namespace sock_error {
constexpr int no_memory = 201;
constexpr int bad_socket = 202;
constexpr int not_supported = 203;
constexpr int bad_kind = 204;
constexpr int bad_address = 205;
constexpr int invalid = 206;
constexpr int not_connected = 208;
constexpr int connect_failed = 209;
constexpr int in_use = 211;
constexpr int would_block = 212;
constexpr int memory_low = 215;
constexpr int no_route = 219;
}  // namespace sock_error

enum class Family { internet, ax25, local, file };
enum class SocketKind { stream, datagram, raw };
enum class Shutdown { receiving, sending, abort };
enum class Queue { input, output };

struct socket_address {
  Family family = Family::internet;
  uint32_t address = 0;
  uint16_t port = 0;
  std::array<uint8_t, 7> callsign{};  ///< in AX.25 form
  std::string name;                   ///< of the AX.25 interface, or of the file
};

inline socket_address internet_address(uint32_t address, uint16_t port) {
  return {.family = Family::internet, .address = address, .port = port};
}

/// The protocol is the IP protocol number of a raw socket. These never wait.
Socket sock_create(Family family, SocketKind kind, uint8_t protocol = 0);
Socket sock_open_file(std::string_view path, std::string_view mode);
Socket sock_open_stdout();

/// One more reference to the socket of that number, or none.
Socket sock_add_ref(int s);

/// Drops the reference now. The last one flushes the socket and lets its transport finish alone.
inline void sock_close(Socket& socket) { socket = {}; }

int sock_bind(int s, const socket_address& local);

/// With `clone`, every connection gets a socket of its own; else the listener becomes the connection.
int sock_listen(int s, bool clone);

/// May wait.
int sock_connect(int s, const socket_address& peer);

/// The next connection; for a listener without `clone`, another reference to the listener. May wait.
Socket sock_accept(int s);

/// Returns the bytes queued. It waits for room afterwards, unless `proc_may_block` is false. May wait.
int sock_send_buffer(int s, Packet packet, const socket_address* to = nullptr);

/// Replaces `packet` by all that has arrived, or one datagram. Returns its length, 0 at the end. May wait.
int sock_recv_buffer(int s, Packet& packet, socket_address* from = nullptr);

std::optional<socket_address> sock_get_local_name(int s);
std::optional<socket_address> sock_get_peer_name(int s);

/// Bytes or packets, by the socket's type.
int sock_queue_length(int s, Queue which);

/// Has the transport retransmit now. May yield.
int sock_kick(int s);

/// Ends the connection, or the use of a socket that has none, and wakes whoever waits on it. The
/// references to it stay good. May yield.
int sock_shutdown(int s, Shutdown how);

/// Killing a socket's owner aborts it. Returns the owner before; null only asks.
process_record* sock_set_owner(int s, process_record* owner);

/// Marks a socket, for as long as it lives, as one on which replies to pings may be reported.
void sock_expect_echo_reports(int s);
bool sock_expects_echo_reports(int s);

/// Aborts the sockets that the process owns, and leaves them without an owner.
void sock_abort_owned(process_record& process);

/// May wait, since an address can be shown as a name.
std::string sock_address_text(const socket_address& address);

/// Why the connection ended; null while it has not.
const char* sock_close_reason_text(int s);

/// The state of the connection; null when there is none.
const char* sock_state_text(int s);

/// For those who must tell one reason from another. A refusal is a reset on TCP and a DM on AX.25.
enum class SocketEnd { normal, refused, timeout, icmp };
std::optional<SocketEnd> sock_close_reason(int s);

enum class SocketType { tcp, udp, ax25_link, ax25_datagram, raw_ip, local_stream, local_datagram, file };
std::optional<SocketType> sock_type(int s);

/// The retransmission timer of a TCP or AX.25 connection, else null. Good until a wait.
const timer_record* sock_retry_timer(int s);

/// Whether so much is queued for sending that a sender would be made to wait.
bool sock_is_over_limit(int s);

/// The watcher's output gets a copy of the text that passes either way, and it is alerted with
/// `wake::watched_gone` when the socket is closed. So a watcher that keeps a reference is never told.
void sock_set_watcher(int s, process_record* watcher);
process_record* sock_watcher(int s);

/// The first number in use above `s`, or -1.
int sock_next(int s);

}  // namespace zorv
