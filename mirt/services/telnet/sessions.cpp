// The sessions that carry no telnet: finger queries and the plain terminal on a serial port.

#include <string>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/serial/asy.h"
#include "mirt/services/telnet/client.h"

namespace mirt {
namespace {

constexpr uint16_t finger_port = 79;
constexpr int tip_out_stack = 256;
constexpr int address_length = 16;

/// One query on its own connection; false when no socket could be made.
bool finger_one(const std::string& argument) {
  const size_t at = argument.find('@');
  if (at == std::string::npos) {
    out_printf("%s: local names not supported\n", argument.c_str());
    return true;
  }
  const std::string user = argument.substr(0, at);
  const std::string host = argument.substr(at + 1);
  out_printf("%s@%s -- ", user.c_str(), host.c_str());
  out_printf("Resolving %s... ", host.c_str());
  socket_address server;
  server.port = finger_port;
  server.address = lookup_host_address(host);
  if (server.address == 0) {
    out_printf("Unknown host %s\n", host.c_str());
    return true;
  }
  const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!s) {
    out_put_string("Can't create socket\n");
    return false;
  }
  sock_set_mode(s, sock_mode::ascii);
  out_printf("Trying %s...", sock_address_text(server).c_str());
  if (sock_connect(s, &server, address_length) != 0) return true;
  out_put_char('\n');
  sock_put_string(s, user + "\n");
  out_flush();
  for (int c; (c = sock_get_char(s)) != -1;) out_put_char(c);
  return true;
}

/// " tip out": the keyboard to the line, a newline as a carriage return.
void tip_out_process(session_entry* session, int port) {
  for (int c; (c = sock_get_char(session->input)) != -1;) {
    const uint8_t byte = c == '\n' ? '\r' : static_cast<uint8_t>(c);
    asy_queue_send(port, buf_from_data(Bytes(&byte, 1)));
    // Looked up after each wait: the interface may have been detached meanwhile.
    if (iface* const via = asy_ports[static_cast<size_t>(port)].interface) via->last_sent = clock_seconds();
  }
}

}  // namespace

int finger_command(Args argv) {
  session_entry* const session = session_create(argv[1], SessionType::finger, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  session->echo = 0;
  session->mode = edit_mode::binary;
  session->paging = 1;
  for (const std::string& argument : argv.subspan(1)) {
    if (!finger_one(argument)) break;
  }
  wait_for_enter();
  session_free(session);
  return 0;
}

namespace {

/// The interface that tip may take: known, on a serial port of its own, and not taken already. Null
/// once the reason is shown.
iface* tip_interface(const std::string& name) {
  iface* const via = find_iface_by_name(name);
  if (!via) {
    out_printf("Interface %s unknown\n", name.c_str());
    return nullptr;
  }
  const int port = via->device;
  if (port >= asy_port_count || asy_ports[static_cast<size_t>(port)].interface != via) {
    out_printf("Interface %s not AX25\n", name.c_str());
    return nullptr;
  }
  if (via->raw_output == iface_discard_output) {
    out_printf("tip or dialer session already active on %s\n", name.c_str());
    return nullptr;
  }
  return via;
}

/// The port's characters are shown, seven bits each, until it closes; the keys go out meanwhile.
void show_port(session_entry* session, const std::string& name, int port) {
  const Weak<process_record> out =
      proc_create(name + " tip out", tip_out_stack, [session, port] { tip_out_process(session, port); });
  proc_rename(current_process, name + " tip in");
  for (int c; (c = asy_read_char(port)) != -1;) out_put_char(c & 0x7f);
  out_flush();
  proc_kill(out.get());
}

/// For the session's length the interface sends nothing and its receiver rests.
void run_tip(session_entry* session, iface* via) {
  const int port = via->device;
  const std::string name = via->name;
  const RawOutputRoutine saved = via->raw_output;
  via->raw_output = iface_discard_output;
  proc_suspend(via->receive_process.get());
  session->echo = 0;
  session->mode = edit_mode::binary;
  sock_set_mode(session->output, sock_mode::binary);
  show_port(session, name, port);
  // The interface may have been detached meanwhile.
  if (find_iface_by_name(name) == via) {
    via->raw_output = saved;
    proc_resume(via->receive_process.get());
  }
}

}  // namespace

int tip_command(Args argv) {
  iface* const via = tip_interface(argv[1]);
  if (!via) return 1;
  session_entry* const session = session_create(via->name, SessionType::tip, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    wait_for_enter();
    return 1;
  }
  run_tip(session, via);
  wait_for_enter();
  session_free(session);
  return 0;
}

}  // namespace mirt
