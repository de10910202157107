// `socket` lists the sockets or shows one, and `lzw` sets what this node offers when it asks to compress.
// A socket's control block is shown with its own layer's display (TCP, UDP or AX.25): these are this
// file's calls to the layers above, and the only ones.

#include "mirt/kernel/socket/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/socket/lzw_codec.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/net/udp/udp.h"

namespace mirt {
namespace {

/// The handle that the displays of the block's own layer show for it; 0 for none.
unsigned long block_handle(const ProtocolBlock& block) {
  return std::visit(
      [](const auto& held) -> unsigned long {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<Held, Owned<local_socket_pair>>) {
          return ptr_to_long(held.get());
        } else {
          return ptr_to_long(held);
        }
      },
      block);
}

const char* type_name(const sock_record& socket) {
  return socket_type_names[static_cast<size_t>(socket.type)];
}

void list_sockets() {
  // Printing may wait, and sockets come and go meanwhile, so the rows are made first.
  std::vector<std::string> rows;
  for (int s = first_socket; s < first_socket + socket_count; ++s) {
    const sock_record* socket = sock_lookup(s);
    if (!socket) continue;
    const std::string peer =
        socket->peer_name && socket->peer_length > 0 ? sock_address_text(*socket->peer_name) : "";
    const process_record* owner = socket->owner;
    rows.push_back(strprintf(
        "%3d %-8s%-8lx %-26s%-8lx %-10s\n", s, type_name(*socket), block_handle(socket->block), peer.c_str(),
        owner ? static_cast<unsigned long>(ptr_to_long(owner)) : 0UL, owner ? owner->name.c_str() : ""));
  }
  out_put_string("S#  Type    PCB      Remote socket             Owner\n");
  for (const std::string& row : rows) out_put_string(row);
}

/// The socket's kind, block, mode, end-of-line sequence and, for local and raw sockets, its queues.
std::string socket_summary(const sock_record& socket, int s) {
  std::string text = strprintf("%s %lx %s", type_name(socket), block_handle(socket.block),
                               socket.mode == sock_mode::ascii ? "ascii" : "binary");
  const std::string_view eol = sock_eol(socket);
  if (!eol.empty()) {
    text += " eol seq:";
    for (const char c : eol) text += strprintf(" %02x", static_cast<uint8_t>(c));
  }
  text += "\n";
  const char* unit = nullptr;
  if (socket.type == SocketType::local_stream) unit = "bytes";
  if (socket.type == SocketType::local_datagram || socket.type == SocketType::raw_ip) unit = "packets";
  if (unit && socket.has_block()) {
    text += strprintf("Inqlen: %d %s\n", sock_queue_length(s, 0), unit);
    text += strprintf("Outqlen: %d %s\n", sock_queue_length(s, 1), unit);
  }
  return text;
}

std::string compression_counts(const sock_record& socket) {
  if (!socket.lzw_send || !socket.lzw_receive) return {};
  return strprintf("Bytes compressed %ld\nBytes decompressed %ld\n",
                   static_cast<long>(socket.lzw_send->byte_count),
                   static_cast<long>(socket.lzw_receive->byte_count));
}

/// The UDP and AX.25 blocks are shown only while the socket still holds them.
void show_held_block(int s) {
  const sock_record* held = sock_lookup(s);
  if (!held) return;
  if (const auto* ucb = std::get_if<UCB*>(&held->block); ucb && *ucb) show_udp_control_block(**ucb);
  if (const auto* link = std::get_if<AXCB*>(&held->block);
      link && *link && (*link)->state != Ax25State::listen)
    show_ax25_control_block(**link);
}

int show_socket(int s) {
  const sock_record* socket = sock_lookup(s);
  if (s < first_socket || s >= first_socket + socket_count) {
    out_put_string("Number out of range\n");
    return 1;
  }
  if (!socket) {
    out_put_string("Socket not in use\n");
    return 0;
  }
  // Printing may wait, and the connection go meanwhile: all but the transport's display is taken now.
  const std::string text = socket_summary(*socket, s);
  const auto* tcb = std::get_if<TCB*>(&socket->block);
  const Weak<TCB> connection = tcb ? *tcb : nullptr;
  const std::string compression = compression_counts(*socket);
  out_put_string(text);
  if (connection) show_tcp_control_block(*connection);
  show_held_block(s);
  out_put_string(compression);
  return 0;
}

int first_letter(const std::string& word) {
  return word.empty() ? 0 : std::tolower(static_cast<unsigned char>(word[0]));
}

int lzw_mode_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("LZW mode: %s\n", lzw_mode_setting == lzw_mode::fast ? "fast" : "compact");
    return 0;
  }
  switch (first_letter(argv[1])) {
    case 'c': lzw_mode_setting = lzw_mode::compact; return 0;
    case 'f': lzw_mode_setting = lzw_mode::fast; return 0;
    default: out_put_string("Usage: lzw mode <fast|compact>\n"); return 1;
  }
}

}  // namespace

int socket_command(Args argv) {
  if (argv.size() < 2) {
    list_sockets();
    return 0;
  }
  // A number too big for an int is out of range all the same.
  const long number = std::strtol(argv[1].c_str(), nullptr, 10);
  return show_socket(static_cast<int>(std::clamp<long>(number, -1, first_socket + socket_count)));
}

int lzw_command(Args argv) {
  if (argv.size() < 2) return 1;
  const Args rest = argv.subspan(1);
  switch (first_letter(argv[1])) {
    case 'b': return param_set_ranged(lzw_bits_setting, "LZW bits", rest, lzw_fewest_bits, lzw_most_bits);
    case 'm': return lzw_mode_command(rest);
    default: return 1;
  }
}

}  // namespace mirt
