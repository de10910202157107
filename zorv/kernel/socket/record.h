#pragma once

#include <cerrno>
#include <ctime>
#include <variant>
#include <vector>

#include "zorv/kernel/socket/stream.h"

/// The inside of the socket layer. Nothing outside this folder includes it.
namespace zorv {

struct AXCB;
struct TCB;
struct UCB;
struct local_socket_pair;
struct lzw_stream;
struct raw_ip_control_block;
struct OutputFile;
struct Transport;

/// A transport's block is its own to free; the others belong to the socket.
using ProtocolBlock = std::variant<std::monostate, TCB*, UCB*, raw_ip_control_block*, AXCB*,
                                   Owned<local_socket_pair>, Owned<OutputFile>>;

/// What a connection inherits from the socket that listened for it.
struct SocketSettings {
  bool noblock = false;
  SocketMode mode = SocketMode::binary;
  std::string eol;
  int flush_char = '\n';
};

struct sock_record {
  int number = -1;
  int refs = 1;
  const Transport* transport = nullptr;
  Weak<process_record> owner;
  Weak<process_record> look;
  std::time_t created = 0;
  bool expects_echo_reports = false;

  ProtocolBlock proto;
  SocketEnd close_reason = SocketEnd::normal;
  std::optional<socket_address> local_name;
  std::optional<socket_address> peer_name;

  std::vector<Socket> ready;  ///< connections that a cloning listener has yet to hand out
  bool ready_itself = false;  ///< a plain listener has become a connection, and is yet to be accepted

  SocketSettings settings;
  std::string obuf;
  Packet ibuf;
  Owned<lzw_stream> lzw;

  Anchor anchor;

  bool has_block() const { return !std::holds_alternative<std::monostate>(proto); }

  /// Null unless the socket has a block of that type.
  template <class Block>
  Block* borrowed_block() const {
    const auto* block = std::get_if<Block*>(&proto);
    return block ? *block : nullptr;
  }
};

/// Leaves the error in `errno` and returns -1.
inline int sock_fail(int error) {
  errno = error;
  return -1;
}

/// Null for a number that is not in use. `sock_require` then sets `errno` too.
sock_record* sock_lookup(int s);
sock_record* sock_require(int s);

/// A numbered record without a protocol block, owned by the running process; none when memory is short.
Socket sock_allocate(const Transport& transport);

/// Binds the next automatic port, or a callsign that is left for the connection to choose.
int sock_autobind(sock_record& socket);

/// A new socket with the listener's settings and owner, queued for `sock_accept`; null when memory is short.
sock_record* sock_clone_listener(sock_record& listener);

/// For upcalls: wakes all who wait on the socket, if there is one, and lets them run. May yield.
void sock_wake(int s);

/// For the state upcalls: the connection is gone, but what it delivered in good order can still be read.
void sock_detach(sock_record& socket, SocketEnd reason, Packet unread);

/// Whether text has been written and not sent yet.
bool sock_has_pending_output(const sock_record& socket);

/// Sends that text, then waits for room. May wait.
int sock_push_output(sock_record& socket);

}  // namespace zorv
