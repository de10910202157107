// The chat server, through which callers reach the operator at the console, and the operator's
// presence: attended, the bell and the console's message of the day.

#include "mirt/services/chat/chat.h"

#include <utility>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/ip.h"
#include "mirt/release.h"
#include "mirt/services/telnet/relay.h"
#include "platform/clock.h"

namespace mirt {

uint16_t bell_count = 2;
std::string console_motd;

namespace {

constexpr size_t motd_limit = 85;
constexpr size_t motd_last_word = 80;

constexpr uint16_t chat_port = 87;
constexpr int chat_stack_words = 1536;

server_listener chat_listener;

/// The caller's address without its port.
std::string caller_host(int s) {
  socket_address peer;
  int length = 16;
  if (sock_get_peer_name(s, &peer, &length) != 0 || length == 0) return "";
  const std::string text = sock_address_text(peer);
  return text.substr(0, text.find(':'));
}

void serve_caller(Socket caller) { chat_server(std::move(caller), SessionType::telnet); }

}  // namespace

int attended_command(Args argv) { return param_set_bool(ax25_attended, "Attended", argv); }

int bell_command(Args argv) { return param_set_ranged(bell_count, "Bell", argv, 0, 10); }

int motd_command(Args argv) { return param_set_motd(console_motd, argv, motd_last_word, motd_limit); }

void bell_ring(int count) {
  for (int i = 0; i < count; ++i) {
    screen_write("\a");
    proc_yield();
  }
}

int chat_start(Args argv) {
  if (chat_listener.socket != -1) return 0;
  proc_become_listener("TTYlink listener");
  const uint16_t port = port_argument(argv, chat_port);
  return tcp_listen(chat_listener, port, {"chat", chat_stack_words, "No space\n", serve_caller});
}

int chat_stop(Args) { return listener_stop(chat_listener); }

void chat_server(Socket caller, SessionType type) {
  sock_set_mode(caller, sock_mode::ascii);
  sock_set_owner(caller, current_process);
  session_entry* const session = session_create("", type, true, false);
  if (!session) {
    sock_put_string(caller, "Too many sessions\n");
    sock_flush(caller);
    return;
  }
  const char* const type_name = session_type_name(type);
  log_event(caller, "%4.4s open", type_name);

  telnet_state state;
  state.session = session;
  session->client = &state;
  session->network = caller;
  session->owner = current_process;

  const std::string host = caller_host(caller);
  out_printf("Incoming %s session from %s at %s", type_name, host.c_str(), format_ctime(pc::now()).c_str());
  // A mailbox user of this node comes from the node's own address.
  session->name = host == format_address(ip_address) ? "Chat" : host;
  if (ax25_attended && bell_count != 0) bell_ring(bell_count);

  sock_put_string(caller, console_motd);
  sock_printf(caller, release::mirt4 ? "%s - I'm %s...\n" : "\n%s - I'm %s...\n",
              host_name ? host_name->c_str() : "", ax25_attended ? "here" : "absent. Pse leave msg");
  sock_flush(caller);
  caller = {};
  telnet_client_receive(state);
}

}  // namespace mirt
