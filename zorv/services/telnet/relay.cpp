#include "zorv/services/telnet/relay.h"

#include <array>
#include <cerrno>

#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/common/telnet_codes.h"

namespace zorv {
namespace {

constexpr int options_with_state = 7;
constexpr int tel_out_stack_words = 1024;

struct telnet_client_block {
  session_entry& session;
  bool trusted;  ///< the peer is this node
  std::array<bool, options_with_state> local{};
  std::array<bool, options_with_state> remote{};
};

void telnet_send_option(const telnet_client_block& block, int verb, int option) {
  const int network = block.session.network;
  // A peer that asks without ever reading gets no more answers.
  if (sock_is_over_limit(network)) return;
  // As characters, so that it passes through a compressor, and with nothing typed coming between them.
  const NoWait whole;
  const SocketMode mode = sock_set_mode(network, SocketMode::binary);
  for (const int byte : {telnet::iac, verb, option}) sock_put_char(network, static_cast<char>(byte));
  sock_set_mode(network, mode);
}

/// While the far end echoes, keys and text pass as they are.
void set_remote_echo(session_entry& session, bool on) {
  session_set_raw(session, on);
  for (const Socket* socket : {&session.network, &session.input, &session.output}) {
    sock_set_mode(*socket, on ? SocketMode::binary : SocketMode::ascii);
  }
}

void on_will(telnet_client_block& block, int option) {
  const bool echo = option == telnet::option_echo;
  const bool known = echo || option == telnet::option_binary || option == telnet::option_suppress_go_ahead;
  if (known && block.remote[option]) return;
  if (!known || (echo && telnet_settings.refuse_echo && !block.trusted))
    return telnet_send_option(block, telnet::dont, option);
  if (echo) set_remote_echo(block.session, true);
  block.remote[option] = true;
  telnet_send_option(block, telnet::do_, option);
}

void on_wont(telnet_client_block& block, int option) {
  if (option < options_with_state && !std::exchange(block.remote[option], false)) return;
  if (option == telnet::option_echo) set_remote_echo(block.session, false);
  telnet_send_option(block, telnet::dont, option);
}

void on_do(telnet_client_block& block, int option) {
  if (option != telnet::option_suppress_go_ahead) return telnet_send_option(block, telnet::wont, option);
  if (!std::exchange(block.local[option], true)) telnet_send_option(block, telnet::will, option);
}

void on_dont(telnet_client_block& block, int option) {
  if (option < options_with_state && !std::exchange(block.local[option], false)) return;
  telnet_send_option(block, telnet::wont, option);
}

/// What follows an IAC.
void take_command(telnet_client_block& block) {
  const int verb = sock_get_raw_char(block.session.network);
  if (verb == telnet::iac) out_put_char(static_cast<char>(verb));
  if (verb < telnet::will || verb > telnet::dont) return;
  const int option = sock_get_raw_char(block.session.network);
  if (option == -1) return;
  switch (verb) {
    case telnet::will: return on_will(block, option);
    case telnet::wont: return on_wont(block, option);
    case telnet::do_: return on_do(block, option);
    default: return on_dont(block, option);
  }
}

/// Raw mode is how it knows that the far end echoes.
void tel_out_process(session_entry& session, bool null_after_cr) {
  for (int key; (key = sock_get_char(session.input)) != -1;) {
    const char c = static_cast<char>(key);
    sock_put_char(session.network, c);
    if (c == '\r' && null_after_cr) sock_put_char(session.network, '\0');
    if (session.line_mode) {
      session_record(session, {&c, 1});
    } else {
      sock_flush(session.network);
    }
  }
}

}  // namespace

void telnet_client_receive(session_entry& session, bool null_after_cr) {
  const auto peer = sock_get_peer_name(session.network);
  telnet_client_block block{.session = session, .trusted = peer && peer->address == loopback_iface().addr};
  session.helper = proc_create("tel_out", tel_out_stack_words,
                               [&session, null_after_cr] { tel_out_process(session, null_after_cr); });

  for (int c; (c = sock_get_char(session.network)) != -1;) {
    if (c == telnet::iac) {
      take_command(block);
    } else {
      out_put_char(static_cast<char>(c));
    }
  }

  sock_set_mode(session.output, SocketMode::ascii);
  const char* reason = sock_close_reason_text(session.network);
  out_printf("%s session %u closed: %s\n", session_type_name(session.type), session.number,
             reason ? reason : "EOF");
  proc_kill(session.helper);
  sock_close(session.network);
  wait_for_enter();
}

int client_session_connect(session_entry& session, const socket_address& peer) {
  const char* kind = session_type_name(session.type);
  sock_set_mode(session.network, SocketMode::ascii);
  out_printf("Trying %s...\n", sock_address_text(peer).c_str());
  if (sock_connect(session.network, peer) != 0) {
    const int error = errno;
    const char* reason = sock_close_reason_text(session.network);
    out_printf("%s session %u failed: %s errno %d\n", kind, session.number, reason ? reason : "", error);
    wait_for_enter();
    return 1;
  }
  out_printf("%s session %u connected to %s\n", kind, session.number, session.name.c_str());
  telnet_client_receive(session, telnet_settings.null_after_cr);
  return 0;
}

}  // namespace zorv
