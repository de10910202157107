/*
 * Implements the console commands that show sockets, kick one, and set or start LZW compression.
 * Socket numbers are looked up through socket_named_by, which reports a missing one. Printing may
 * let other processes run, so the list is gathered in full before its first line goes out, and the
 * view of a single socket tests its Weak again between outputs.
 */
#include "zorv/kernel/socket/commands.h"

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/lzw_stream.h"
#include "zorv/kernel/socket/transport.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

unsigned block_tag(const sock_record& socket) {
  // The visitor must accept every kind of block; a socket without one holds monostate and shows as
  // 0.
  return std::visit(
      []<class Block>(const Block& block) {
        if constexpr (std::is_same_v<Block, std::monostate>) {
          return 0u;
        } else {
          return heap_tag(std::to_address(block));
        }
      },
      socket.proto);
}

struct SocketRow {
  int number;
  const char* type;
  unsigned block;
  std::optional<socket_address> peer;
  unsigned owner;
  std::string owner_name;
};

void list_sockets() {
  // The rows hold copies of names and addresses, so a socket that closes while the table is
  // printed leaves no dangling reference.
  std::vector<SocketRow> rows;
  for (int s = sock_next(0); s != -1; s = sock_next(s)) {
    const sock_record& socket = *sock_lookup(s);
    rows.push_back({s, socket.transport->name, block_tag(socket), socket.peer_name,
                    heap_tag(socket.owner.get()), socket.owner ? socket.owner->name : ""});
  }
  out_put_string("S#  Type    PCB  Remote socket         Owner\n");
  for (const SocketRow& row : rows) {
    const std::string peer = row.peer ? sock_address_text(*row.peer) : "";
    if (out_printf("%3d %-8s%4.4x %-22s%4.4x %-10s\n", row.number, row.type, row.block, peer.c_str(),
                   row.owner, row.owner_name.c_str()) == -1) {
      // A failed print ends the listing, since the remaining rows would have nowhere to go.
      break;
    }
  }
}

std::string summary_line(const sock_record& socket) {
  std::string line = strprintf("%s %4.4x %s", socket.transport->name, block_tag(socket),
                               socket.settings.mode == SocketMode::ascii ? "ascii" : "binary");
  if (!socket.settings.eol.empty()) line += " eol seq:";
  // An end of line of CR LF appears as "eol seq: 0d 0a".
  for (const uint8_t byte : bytes_of(socket.settings.eol)) line += strprintf(" %02x", byte);
  return line + strprintf("  Refcnt: %d  Since: %s", socket.refs, format_ctime(socket.created).c_str());
}

void show_socket(const Weak<sock_record>& socket) {
  out_put_string(summary_line(*socket));
  // The summary was built as a string before printing, but from here the socket is used again, so
  // it must still exist and have a block for show to read.
  if (!socket || !socket->has_block()) return;
  socket->transport->show(*socket);
  if (!socket || !socket->lzw) return;
  out_printf("Compressed %ld bytes.\nDecompressed %ld bytes.\n", socket->lzw->plain_bytes_out,
             socket->lzw->plain_bytes_in);
}

/// Says so when there is none.
sock_record* socket_named_by(const std::string& word) {
  sock_record* socket = sock_lookup(parse_decimal(word));
  if (!socket) out_put_string("Socket not in use\n");
  return socket;
}

int lzw_mode_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("LZW mode: %s\n", lzw_mode == LzwMode::fast ? "fast" : "compact");
  } else {
    // Anything that does not begin with f, in either case, selects compact.
    lzw_mode = starts_with_nocase(argv[1], "f") ? LzwMode::fast : LzwMode::compact;
  }
  return 0;
}

int lzw_session_command(std::string_view number) {
  if (const session_entry* session = session_by_number(number))
    lzw_init(session->network, lzw_bits, lzw_mode);
  return 0;
}

}  // namespace

int socket_command(Args argv) {
  if (argv.size() < 2) {
    list_sockets();
    return 0;
  }
  sock_record* socket = socket_named_by(argv[1]);
  if (!socket) return 1;
  show_socket(socket);
  return 0;
}

int skick_command(Args argv) {
  const sock_record* socket = socket_named_by(argv[1]);
  if (!socket) return 1;
  // A transport that has no kick is passed over quietly with 0; sock_kick would return -1 for it
  // and bring up the message.
  if (!socket->transport->kick || sock_kick(socket->number) == 0) return 0;
  out_put_string("Kick not successfull\n");
  return 1;
}

int lzw_command(Args argv) {
  // Needs at least one word after the command name, because rest[0] is read without a test.
  const Args rest = argv.subspan(1);
  const std::string& word = rest[0];
  if (word.starts_with('m')) return lzw_mode_command(rest);
  if (word.starts_with('b'))
    return param_set_ranged(lzw_bits, "LZW bits", rest, lzw_fewest_bits, lzw_most_bits);
  if (word.starts_with('t')) return param_set_bool(lzw_trace, "Trace LZW compression ratios", rest);
  // The session number may stand apart or be attached: "= 3" arrives as two words and is taken
  // here, "=3" as one and is taken by the next line.
  if (word.starts_with('=') && rest.size() > 1) return lzw_session_command(rest[1]);
  if (word.starts_with('=') && word.size() > 1) return lzw_session_command(word.substr(1));
  out_put_string("Usage: lzw <mode|bits|trace> <value>\n");
  return -1;
}

}  // namespace zorv
