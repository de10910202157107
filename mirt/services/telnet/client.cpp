/*
 * Runs telnet-type sessions for the console commands: a command opens a session, finds the peer's
 * address, makes a socket and hands over to `telnet_connect`, which stays in the receive loop
 * until the stream ends. Two processes share the one `telnet_state` on the connecting process's
 * stack: the loop copies network bytes to the screen and answers options, while "tel_out" carries
 * the keyboard to the network and follows the echo flag that the loop sets. When the connect fails
 * the opener frees the session; after a connect the receive loop frees it, so the opener must not
 * touch it again.
 */
#include "mirt/services/telnet/client.h"

#include <ctime>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/ip.h"
#include "platform/clock.h"

namespace mirt {

// Read when a peer offers echo, so a change also reaches running sessions at their next offer;
// `eol_setting` is copied at connect and changes later sessions only.
int16_t echo_setting = 0;
int16_t eol_setting = 0;

namespace {

constexpr int tel_out_stack = 1536;
constexpr int address_length = 16;

namespace telnet {
constexpr int will = 251;
constexpr int wont = 252;
constexpr int do_ = 253;
constexpr int dont = 254;
constexpr int iac = 255;

constexpr int binary = 0;
constexpr int echo = 1;
constexpr int suppress_go_ahead = 3;
}  // namespace telnet

/// An answer goes out whole and at once, ahead of anything typed that waits in the buffer.
void answer(const telnet_state& state, int command, int option) {
  const uint8_t bytes[] = {telnet::iac, static_cast<uint8_t>(command), static_cast<uint8_t>(option)};
  sock_write(state.session->network, bytes);
}

/// While the peer echoes, every key goes to it as typed and everything passes unchanged.
void peer_echoes(const telnet_state& state, bool on) {
  session_entry& session = *state.session;
  // The peer's echo already shows what is typed; with local echo left on, keys would appear twice.
  session.echo = on ? 0 : 1;
  session.mode = on ? edit_mode::binary : edit_mode::line;
  const int mode = on ? sock_mode::binary : sock_mode::ascii;
  sock_set_mode(session.network, mode);
  sock_set_mode(session.input, mode);
  sock_set_mode(session.output, mode);
  if (session.record) session.record.set_binary(on);
}

// The first test also keeps `option`, a wire byte of up to 255, inside the six elements of
// `remote`. An option already on gets no answer, or two ends could acknowledge each other without
// end. Example: 255 251 1 with `echo_setting` 0 sets `remote[1]`, sends 255 253 1 and switches the
// session to binary.
void on_will(telnet_state& state, int option) {
  if (option != telnet::binary && option != telnet::echo && option != telnet::suppress_go_ahead)
    return answer(state, telnet::dont, option);
  if (state.remote[option]) return;
  if (option == telnet::echo && echo_setting == 1) return answer(state, telnet::dont, option);
  state.remote[option] = 1;
  answer(state, telnet::do_, option);
  if (option == telnet::echo) peer_echoes(state, true);
}

// For an option with a state, only a change from on to off is confirmed; a repeat ends silently.
// Losing echo brings back line mode and local echo.
void on_wont(telnet_state& state, int option) {
  if (option < telnet_option_count) {
    if (!state.remote[option]) return;
    state.remote[option] = 0;
    if (option == telnet::echo) peer_echoes(state, false);
  }
  answer(state, telnet::dont, option);
}

// This side grants suppress go-ahead alone, so `local` is indexed here with 3 and nothing else.
void on_do(telnet_state& state, int option) {
  if (option != telnet::suppress_go_ahead) return answer(state, telnet::wont, option);
  if (state.local[option]) return;
  state.local[option] = 1;
  answer(state, telnet::will, option);
}

void on_dont(telnet_state& state, int option) {
  if (option < telnet_option_count) {
    if (!state.local[option]) return;
    state.local[option] = 0;
  }
  answer(state, telnet::wont, option);
}

/// What follows an IAC; false at the end of the stream.
bool take_command(telnet_state& state) {
  const int network = state.session->network;
  const int command = sock_get_char(network);
  if (command == -1) return false;
  if (command == telnet::iac) {
    sock_put_char(state.session->output, telnet::iac);
    return true;
  }
  // These are dropped without reading an option byte: after a two-byte command such as NOP (241) a
  // further read would swallow a character of text.
  if (command < telnet::will) return true;
  const int option = sock_get_char(network);
  if (option == -1) return false;
  switch (command) {
    case telnet::will: on_will(state, option); break;
    case telnet::wont: on_wont(state, option); break;
    case telnet::do_: on_do(state, option); break;
    default: on_dont(state, option); break;
  }
  return true;
}

/// Waits for the operator, then gives the row back.
void abandon(session_entry* session) {
  wait_for_enter(nullptr, true);
  session_free(session);
}

}  // namespace

void tel_out_process(telnet_state* state) {
  session_entry& session = *state->session;
  for (int c; (c = sock_get_char(session.input)) != -1;) {
    // Looked up again for each character, since the receive loop can switch echo on or off between
    // two of them.
    const bool echoed = state->remote[telnet::echo] != 0;
    if (c == '\n' && state->eol_null && !echoed) {
      // Enter in line mode: a carriage return and its NUL, in place of the socket's line end.
      const int mode = sock_set_mode(session.network, sock_mode::binary);
      sock_put_char(session.network, '\r');
      sock_put_char(session.network, '\0');
      // Restores the mode that the first call returned, so that only this CR and NUL bypass the
      // line-end handling.
      sock_set_mode(session.network, mode);
    } else {
      sock_put_char(session.network, c);
      if (c == '\r' && state->eol_null) sock_put_char(session.network, '\0');
    }
    if (!echoed && session.record) session.record.put(static_cast<char>(c));
    // The operator sees a key only after the peer has sent it back, so it must not wait in the
    // buffer.
    if (echoed) sock_flush(session.network);
  }
  session.attached[0] = nullptr;
}

void telnet_client_receive(telnet_state& state) {
  session_entry* const session = state.session;
  // The lambda refers to `state` on the caller's stack, so this process has to be gone before the
  // function returns.
  session->attached[0] = proc_create("tel_out", tel_out_stack, [&state] { tel_out_process(&state); });
  const int network = session->network;
  for (int c; (c = sock_get_char(network)) != -1;) {
    if (c != telnet::iac) {
      sock_put_char(session->output, c);
    } else if (!take_command(state)) {
      break;
    }
  }
  sock_set_mode(session->output, sock_mode::ascii);
  const char* reason = sock_close_reason_text(network);
  out_printf("%s session closed: %s at %s", session_type_name(session->type), reason ? reason : "EOF",
             format_ctime(pc::now()).c_str());
  // The keyboard process writes to the network socket and reads `state`, so it is stopped before
  // the socket is released and the session freed.
  proc_kill(std::exchange(session->attached[0], nullptr).get());
  session->network = {};
  session->client = nullptr;
  wait_for_enter();
  session_free(session);
}

// Fills a state block on its own stack and points the session at it, which holds because the whole
// session runs inside this call. After 0 the session pointer is dead; after 1 the session is still
// whole, socket included.
int telnet_connect(session_entry* session, const socket_address* address, int length) {
  telnet_state state;
  state.session = session;
  state.eol_null = static_cast<uint8_t>(eol_setting);
  session->client = &state;
  const int network = session->network;
  sock_set_mode(network, sock_mode::ascii);
  out_printf("Trying %s...\n", sock_address_text(*address).c_str());
  if (sock_connect(network, address, length) != 0) {
    const int error = sock_errno;
    const char* reason = sock_close_reason_text(network);
    out_printf("%s session failed: %s errno %d\n", session_type_name(session->type), reason ? reason : "",
               error);
    session->client = nullptr;
    return 1;
  }
  out_printf("%s session connected to %s\n", session_type_name(session->type), session->name.c_str());
  log_event(network, "%4.4s connect", session_type_name(session->type));
  telnet_client_receive(state);
  return 0;
}

// Each failure after `session_create` goes through `abandon`, which keeps the message on the
// screen until the operator presses Enter and then frees the session. When no session could be
// made there is nothing to free.
int client_session_open(std::string_view name, SessionType type, uint16_t port, bool split, bool announce,
                        bool own_address) {
  session_entry* const session = session_create(name, type, split, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  socket_address target;
  target.port = port;
  if (own_address) {
    target.address = ip_address;
  } else {
    if (announce) out_printf("Resolving %s... ", session->name.c_str());
    target.address = lookup_host_address(session->name);
    if (target.address == 0) {
      out_printf("Unknown host %s\n", session->name.c_str());
      abandon(session);
      return 1;
    }
  }
  session->network = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!session->network) {
    out_put_string("Can't create socket\n");
    abandon(session);
    return 1;
  }
  if (telnet_connect(session, &target, address_length) != 0) {
    abandon(session);
    return 1;
  }
  return 0;
}

// The port is cut to 16 bits, so a typed 65559 becomes 23. `argv[1]` is read without a size test,
// so a host argument must be present.
int telnet_command(Args argv) {
  const uint16_t port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : 23;
  const bool split = argv.size() > 2 && (port == 87 || port == 3600);
  return client_session_open(to_lower(argv[1]), SessionType::telnet, port, split, true, false);
}

int chat_command(Args argv) {
  return client_session_open(to_lower(argv[1]), SessionType::telnet, 87, true, true, false);
}

int bbs_command(Args) {
  if (ip_address == 0) {
    out_put_string("IP adress not set\n");
    return -1;
  }
  return client_session_open("LocBBS", SessionType::telnet, 23, true, false, true);
}

// If the first argument names an interface, the calls start at index 2, otherwise at 1. From the
// calls it builds a path, stores it as a route and only then connects, because the new link takes
// its path from that route.
int connect_command(Args argv) {
  size_t at = 1;
  iface* named = find_iface_by_name(argv[1]);
  if (named) {
    if (!ax25_params_of(named)) {
      out_printf("Interface %s not AX25\n", argv[1].c_str());
      return 1;
    }
    ++at;
  }
  ax25_path typed;
  if (ax25_build_path(argv.subspan(at), ax25_mycall.data(), typed) != 0) return 1;
  // The typed path, with the digipeaters of a route and its interface: the link opened next follows it.
  AXCB scratch;
  ax25_cb_set_path(scratch, named, typed, false, false);
  iface* const interface = scratch.interface.get();
  if (!interface) {
    out_printf("No specified iface\n");
    return 1;
  }
  // The path was built with `ax25_mycall` as its source; the chosen interface's own call takes
  // that place before the path is stored.
  ax25_addr_copy(scratch.path.address(1), ax25_iface_call(*interface));
  ax25_route_store_path(scratch.path, *interface, false);

  socket_address peer{.family = sock_family::ax25};
  std::copy_n(scratch.path.address(0), peer.callsign.size(), peer.callsign.begin());
  peer.iface = interface->name.substr(0, 7);
  session_entry* const session = session_create(
      ax25_addr_to_text(Bytes(peer.callsign.data(), peer.callsign.size())), SessionType::ax25, true, true);
  if (!session) {
    out_printf("Too many sessions\n");
    return 1;
  }
  session->network = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  // The `||` keeps `telnet_connect` from running without a socket. It prints its own failure text,
  // so the line below adds one only for the missing socket.
  if (!session->network || telnet_connect(session, &peer, 16) != 0) {
    if (!session->network) out_printf("Can't create socket\n");
    wait_for_enter(nullptr, true);
    session_free(session);
    return 1;
  }
  return 0;
}

// Only the first letter counts, in either case: "Accept" and "a" both store 0. An empty argument
// becomes '\0' and ends in the usage line with -1.
int echo_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Echo %s\n", echo_setting ? "refuse" : "accept");
    return 0;
  }
  switch (to_lower(argv[1].empty() ? '\0' : argv[1][0])) {
    case 'a': echo_setting = 0; return 0;
    case 'r': echo_setting = 1; return 0;
    default: out_put_string("Usage: echo <refuse|accept>\n"); return -1;
  }
}

int eol_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Eol %s\n", eol_setting ? "null" : "standard");
    return 0;
  }
  switch (to_lower(argv[1].empty() ? '\0' : argv[1][0])) {
    case 's': eol_setting = 0; return 0;
    case 'n': eol_setting = 1; return 0;
    default: out_put_string("Usage: eol <standard|null>\n"); return -1;
  }
}

}  // namespace mirt
