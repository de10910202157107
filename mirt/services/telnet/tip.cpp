// The plain terminal on a serial port, a session that carries no telnet.

#include <string>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/serial/asy.h"
#include "mirt/services/telnet/commands.h"

namespace mirt {
namespace {

constexpr int tip_out_stack = 256;

/// " tip out": the keyboard to the line, a newline as a carriage return.
void tip_out_process(session_entry* session, int port) {
  for (int c; (c = sock_get_char(session->input)) != -1;) {
    const uint8_t byte = c == '\n' ? '\r' : static_cast<uint8_t>(c);
    asy_queue_send(port, buf_from_data(Bytes(&byte, 1)));
    // Looked up after each wait: the interface may have been detached meanwhile.
    if (iface* const via = asy_ports[static_cast<size_t>(port)].interface) via->last_sent = clock_seconds();
  }
}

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
