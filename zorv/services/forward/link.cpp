/*
 * Opens the link to a partner, and holds the line input and the tracing that the rest of
 * forwarding uses. forward_connect splits the connect line, finds a handler by its first word,
 * lets that fill in a Link, and then connects. The readers work on the current process's input, so
 * the caller must first make the returned socket the input and output of its process.
 */
#include <cerrno>

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/service_port.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/forward/forward.h"
#include "zorv/services/mailbox/settings.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 127;

struct Link {
  Socket socket;
  socket_address peer;
  std::string destination;  ///< as the control file names it
};

// Like the other handler, returns 0 for success. argv[1] exists because prepare_link refuses a
// line of fewer than two words; the port is optional.
int prepare_tcp(Args argv, Link* link) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    forward_trace("fwd: telnet - unknown host %s\n", argv[1].c_str());
    return 1;
  }
  link->destination = argv[1];
  link->peer = internet_address(address, argv.size() > 2 ? service_port_number(argv[2]) : telnet::port);
  link->socket = sock_create(Family::internet, SocketKind::stream);
  if (!link->socket) forward_trace("fwd: unable to open telnet socket\n");
  return link->socket ? 0 : 1;
}

int prepare_ax25(Args argv, Link* link) {
  // The words are the mode, the interface and the callsign. prepare_link has vouched for the first
  // two only, so the third is checked here.
  const auto call = argv.size() > 2 ? ax25_text_to_addr(argv[2]) : std::nullopt;
  if (!call) {
    forward_trace("fwd: connect syntax error - %s %s ?\n", argv[0].c_str(), argv[1].c_str());
    return 1;
  }
  // Words after the callsign give a path to it, and must be accepted before a socket is made.
  if (argv.size() > 3 && ax25_connect_path(argv, *call, find_iface_by_name(argv[1])) == 0) return 1;
  link->destination = argv[2];
  link->peer = {.family = Family::ax25, .callsign = *call, .name = argv[1]};
  link->socket = sock_create(Family::ax25, SocketKind::stream);
  if (!link->socket) forward_trace("fwd: Unable to open ax25 socket\n");
  return link->socket ? 0 : 1;
}

constexpr command_row<Link> forward_connect_commands[] = {
    {"tcp", prepare_tcp},
    {"telnet", prepare_tcp},
    {"ax25", prepare_ax25},
    {"connect", prepare_ax25},
};

bool prepare_link(std::string_view connect_line, Link& link) {
  const auto words = split_command_line(connect_line);
  if (!words || words->size() < 2) {
    forward_trace("fwd: connect command error\n");
    return false;
  }
  const auto* row = find_command(forward_connect_commands, words->front());
  if (!row) forward_trace("fwd: Invalid connect mode - %s\n", words->front().c_str());
  // The handler runs only when a row was found, as && stops at a null row.
  return row && row->handler(*words, &link) == 0;
}

}  // namespace

void forward_trace(const char* format, ...) {
  if (!mailbox_settings.trace) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = vstrprintf(format, arguments);
  va_end(arguments);
  // Goes to the command session, not to the process's own output: in a forwarding process that is
  // the link, and the partner would receive the trace.
  sock_put_string(command_session().output, text);
  sock_flush(command_session().output);
}

std::optional<std::string> read_partner_line() {
  // The partner answers what it has received. Text left in the buffer would have both ends waiting
  // for each other.
  out_flush();
  std::string line;
  if (sock_read_line(current_process->input, line, longest_line) == -1) return std::nullopt;
  return line;
}

// The '>' must be the last character before the line end, so "a > b\n" is no prompt.
bool is_prompt(std::string_view line) { return line.ends_with(">\n"); }

bool await_prompt() {
  while (const auto line = read_partner_line()) {
    if (is_prompt(*line)) return true;
  }
  return false;
}

Socket forward_connect(std::string_view connect_line) {
  Link link;
  if (!prepare_link(connect_line, link)) return {};
  sock_set_mode(link.socket, SocketMode::ascii);
  if (sock_connect(link.socket, link.peer) != -1) return link.socket;

  // Saved at once, since the calls that follow may change errno.
  const int error = errno;
  const char* reason = sock_close_reason_text(link.socket);
  log_event(-1, "MBOX fwd failed: %s - %s errno %d", link.destination.c_str(), reason ? reason : "", error);
  forward_trace("fwd: Connection failed to %s\n", link.destination.c_str());
  return {};
}

}  // namespace zorv
