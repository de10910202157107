#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/socket_handle.h"

/// Sockets: one kind of handle, a number from 128, onto TCP, UDP, raw IP, AX.25 links, the AX.25 UI
/// channel and local pipes.
///
/// A call that fails returns -1, or null, and leaves in `sock_errno` a `sock_error` or the value of the
/// alert that ended its wait. A socket is released when its last reference is closed, and not before.
namespace mirt {

/// Why the last socket call failed: a `sock_error`, or the wake value that ended its wait. It is the
/// socket layer's own, so the drive's calls keep `errno` for themselves. Read it before the next wait.
inline int sock_errno = 0;

namespace sock_error {
constexpr int no_free_socket = 1;
constexpr int bad_socket = 2;
constexpr int not_supported = 3;
constexpr int kind_not_supported = 4;
constexpr int family_not_supported = 5;
constexpr int invalid = 6;
constexpr int no_address = 7;
constexpr int not_connected = 8;
constexpr int connect_failed = 9;
constexpr int bad_local_address = 10;
constexpr int in_use = 11;
constexpr int would_block = 12;
constexpr int interrupted = 13;
constexpr int ui_slot_taken = 14;
}  // namespace sock_error

/// The lowest socket number; slot i of the table is socket `first_socket` + i.
constexpr int first_socket = 128;

struct sock_record;

/// Sockets in the table: the -s option, set before `sock_table_init`.
extern int socket_count;

/// Makes the table, once.
void sock_table_init();

/// The record of a socket in use, or null.
sock_record* sock_lookup(int s);

/// One more reference; 0, or -1 for a socket not in use.
int sock_add_ref(int s);

/// Drops one reference; the last releases the socket. Never waits.
int sock_close(int s);

/// Ends the use of every socket that the process owns, as `sock_shutdown` (2) does, and leaves them
/// without an owner. Never waits.
void sock_abort_owned(process_record& process);

/// The families and kinds of `sock_create`.
namespace sock_family {
constexpr int internet = 0;
constexpr int ax25 = 1;
constexpr int local = 3;
}  // namespace sock_family
namespace sock_kind {
constexpr int stream = 0;
constexpr int datagram = 1;
constexpr int raw = 2;
}  // namespace sock_kind

/// The mode word: in ASCII mode "\n" stands for the socket's end of line, both ways.
namespace sock_mode {
constexpr uint16_t binary = 0;
constexpr uint16_t ascii = 1;
}  // namespace sock_mode

/// The flush character that flushes nothing.
constexpr int no_flush_char = -1;

/// The 16 bytes of an address, as a record: family 0 has a port and an IP address (host order), family
/// 1 a callsign in AX.25 form and the name of an interface, which is carried whole.
struct socket_address {
  uint16_t family = sock_family::internet;
  uint16_t port = 0;
  uint32_t address = 0;
  std::array<uint8_t, 7> callsign{};
  std::string iface;
};

/// The calls of the socket core. Those that may wait say so.
int sock_create(int family, int kind, int protocol = 0);
int sock_bind(int s, const socket_address* address, int length);
int sock_listen(int s, int backlog);
int sock_connect(int s, const socket_address* address, int length);             ///< may wait
int sock_accept(int s, socket_address* peer = nullptr, int* length = nullptr);  ///< may wait
/// The chain is stored in `chain`, or freed when it is null. May wait.
int sock_recv_buffer(int s, Packet* chain, int flags = 0, socket_address* from = nullptr,
                     int* length = nullptr);
/// The chain always passes to the socket layer. May wait.
int sock_send_buffer(int s, Packet chain, int flags = 0, const socket_address* to = nullptr, int length = 0);
/// Copy out the stored name: 0, with `*length` 0 for an unbound socket; -1 for an unconnected one.
int sock_get_local_name(int s, socket_address* address, int* length);
int sock_get_peer_name(int s, socket_address* address, int* length);
/// Direction 0 is what waits to be read, 1 what waits to be sent: bytes, or packets for datagrams.
int sock_queue_length(int s, int direction);

struct TCB;
struct AXCB;

/// What a display may show of a socket's connection: its kind as `socket` numbers them (0 for no socket),
/// whether it has a transport's block, and that block when it is TCP's or a connected AX.25 link's.
struct sock_connection {
  int type = 0;
  bool has_block = false;
  TCB* tcb = nullptr;
  AXCB* axcb = nullptr;
};
sock_connection sock_connection_of(int s);
int sock_kick(int s);
/// How: 0 stop receiving, 1 stop sending, 2 abort. The socket's number stays taken until the last
/// reference is closed, and calls on it then fail with `not_connected`.
int sock_shutdown(int s, int how);
/// Returns the owner before; a null owner only asks.
process_record* sock_set_owner(int s, process_record* owner);

/// The registered AX.25 listener, the holder of the one AX.25 UI slot, and the next automatic port.
extern int ax25_listener_socket;
extern int ui_socket;
extern uint16_t next_auto_port;

/// The character layer. Writing may wait for room, except in the processes that must never wait.
int sock_put_char(int s, int c);
int out_put_char(int c);
int sock_put_string(int s, std::string_view text);
int out_put_string(std::string_view text);
[[gnu::format(printf, 2, 0)]] int usvprintf(int s, const char* format, va_list arguments);
[[gnu::format(printf, 2, 3)]] int sock_printf(int s, const char* format, ...);
[[gnu::format(printf, 1, 2)]] int out_printf(const char* format, ...);
int sock_flush(int s);
int out_flush();

/// Turns away a connection that a listener has no room to serve: the reply, if any, then the end of
/// sending and the close of this reference. Never waits for room.
void sock_refuse(int s, std::string_view reply);

/// Reading may wait, and gives -1 at the end of the input or on failure. `sock_read_line` reads through
/// the next "\n", which it keeps, but at most `size` - 1 characters; with a null line it counts and
/// discards. An unfinished last line gives -1, and stays in `line`.
int sock_get_raw_char(int s);
int sock_get_char(int s);
int sock_read_line(int s, std::string* line, size_t size);

/// A line as `sock_read_line` reads it; of a longer one the rest, through its "\n", is read and dropped.
/// None at the end of the input. May wait.
std::optional<std::string> sock_read_line_cut(int s, size_t size);

/// Shows the prompt ("Hit enter to continue" for null), reads one character from the process's input
/// and erases the prompt. With `drop_typeahead` what was typed before is thrown away. May wait.
int wait_for_enter(const char* prompt = nullptr, bool drop_typeahead = false);

/// One chain, of which at most `into.size()` bytes are kept. May wait.
int sock_recv(int s, MutableBytes into, int flags = 0);
int sock_recvfrom(int s, MutableBytes into, int flags, socket_address* from, int* length);
/// A copy of the bytes, to the peer or to `to`. May wait.
int sock_write(int s, Bytes data, int flags = 0);
int sock_write_to(int s, Bytes data, int flags, const socket_address* to, int length);

/// At most 3 characters; null empties it.
int sock_set_eol(int s, const char* eol);
/// Flushes first, so it may wait. Stores only `sock_mode` values, and returns the mode before.
int sock_set_mode(int s, int mode);
/// Returns the flush character before.
int sock_set_flush_char(int s, int c);
/// While it is set, a call that would wait fails with `would_block`. Returns the setting before.
bool sock_set_noblock(int s, bool noblock);

/// Texts for people. `sock_close_reason_text` and `sock_state_text` are null while there is none.
std::string sock_address_text(const socket_address& address);
const char* sock_close_reason_text(int s);
const char* sock_state_text(int s);

}  // namespace mirt
