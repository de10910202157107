/*
 * Connects a prepared session and relays between its socket and the console until the stream ends.
 * `telnet_connect` sets up a `telnet_state` on its stack and calls the receive loop, which starts
 * "tel_out" for the keyboard, passes plain bytes to the screen and hands what follows a 255 to the
 * option code. The option handlers change the state and the socket modes, and "tel_out" reads that
 * state for each character it sends. At the end the loop stops "tel_out", then drops the socket,
 * then frees the session.
 */
#include "mirt/services/telnet/relay.h"

#include <ctime>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/text/text.h"
#include "platform/clock.h"

namespace mirt {

int16_t echo_setting = 0;
int16_t eol_setting = 0;

namespace {

constexpr int tel_out_stack = 1536;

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
  session.echo = on ? 0 : 1;
  session.mode = on ? edit_mode::binary : edit_mode::line;
  const int mode = on ? sock_mode::binary : sock_mode::ascii;
  sock_set_mode(session.network, mode);
  sock_set_mode(session.input, mode);
  sock_set_mode(session.output, mode);
  if (session.record) session.record.set_binary(on);
}

// Accepts three options and refuses others with DONT. The flag is set before the DO goes out, and
// a repeated offer finds it set and returns, so each change is answered once.
void on_will(telnet_state& state, int option) {
  if (option != telnet::binary && option != telnet::echo && option != telnet::suppress_go_ahead)
    return answer(state, telnet::dont, option);
  if (state.remote[option]) return;
  if (option == telnet::echo && echo_setting == 1) return answer(state, telnet::dont, option);
  state.remote[option] = 1;
  answer(state, telnet::do_, option);
  if (option == telnet::echo) peer_echoes(state, true);
}

void on_wont(telnet_state& state, int option) {
  if (option < telnet_option_count) {
    if (!state.remote[option]) return;
    state.remote[option] = 0;
    if (option == telnet::echo) peer_echoes(state, false);
  }
  answer(state, telnet::dont, option);
}

// Any option but suppress go-ahead is refused with WONT. Example: 255 253 3 sets `local[3]` and
// sends 255 251 3; the same request again sends nothing.
void on_do(telnet_state& state, int option) {
  if (option != telnet::suppress_go_ahead) return answer(state, telnet::wont, option);
  if (state.local[option]) return;
  state.local[option] = 1;
  answer(state, telnet::will, option);
}

// Only `local[3]` can be on, so of the options 0 to 5 just suppress go-ahead can reach the answer.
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
  // Data byte 255 travels doubled; the pair puts a single 255 on the screen.
  if (command == telnet::iac) {
    sock_put_char(state.session->output, telnet::iac);
    return true;
  }
  if (command < telnet::will) return true;
  const int option = sock_get_char(network);
  if (option == -1) return false;
  switch (command) {
    case telnet::will: on_will(state, option); break;
    case telnet::wont: on_wont(state, option); break;
    case telnet::do_: on_do(state, option); break;
    // Only 254 arrives here: 255 and values below 251 have returned above.
    default: on_dont(state, option); break;
  }
  return true;
}

}  // namespace

void tel_out_process(telnet_state* state) {
  session_entry& session = *state->session;
  for (int c; (c = sock_get_char(session.input)) != -1;) {
    const bool echoed = state->remote[telnet::echo] != 0;
    if (c == '\n' && state->eol_null && !echoed) {
      // Enter in line mode: a carriage return and its NUL, in place of the socket's line end.
      const int mode = sock_set_mode(session.network, sock_mode::binary);
      sock_put_char(session.network, '\r');
      sock_put_char(session.network, '\0');
      sock_set_mode(session.network, mode);
    } else {
      sock_put_char(session.network, c);
      // In character mode Enter comes as a bare carriage return, and the NUL is added here; the
      // branch above serves line mode, where it comes as '\n'.
      if (c == '\r' && state->eol_null) sock_put_char(session.network, '\0');
    }
    if (!echoed && session.record) session.record.put(static_cast<char>(c));
    if (echoed) sock_flush(session.network);
  }
  // Input ended by itself: the slot is emptied, so the receive loop no longer finds this process
  // there.
  session.attached[0] = nullptr;
}

void telnet_client_receive(telnet_state& state) {
  session_entry* const session = state.session;
  session->attached[0] = proc_create("tel_out", tel_out_stack, [&state] { tel_out_process(&state); });
  const int network = session->network;
  for (int c; (c = sock_get_char(network)) != -1;) {
    if (c != telnet::iac) {
      sock_put_char(session->output, c);
    } else if (!take_command(state)) {
      break;
    }
  }
  // The stream may end while the peer's echo has the screen in binary; ascii mode is set back
  // before the closing line is printed.
  sock_set_mode(session->output, sock_mode::ascii);
  // Fetched while the session still holds the socket, which is released further down.
  const char* reason = sock_close_reason_text(network);
  out_printf("%s session closed: %s at %s", session_type_name(session->type), reason ? reason : "EOF",
             format_ctime(pc::now()).c_str());
  proc_kill(std::exchange(session->attached[0], nullptr).get());
  session->network = {};
  session->client = nullptr;
  wait_for_enter();
  session_free(session);
}

int telnet_connect(session_entry* session, const socket_address* address, int length) {
  telnet_state state;
  state.session = session;
  state.eol_null = static_cast<uint8_t>(eol_setting);
  session->client = &state;
  const int network = session->network;
  sock_set_mode(network, sock_mode::ascii);
  out_printf("Trying %s...\n", sock_address_text(*address).c_str());
  if (sock_connect(network, address, length) != 0) {
    // Saved first, because the calls that follow could change `sock_errno` before it is printed.
    const int error = sock_errno;
    const char* reason = sock_close_reason_text(network);
    out_printf("%s session failed: %s errno %d\n", session_type_name(session->type), reason ? reason : "",
               error);
    // `state` goes away on return while the caller still holds the session, so the pointer must
    // not stay behind.
    session->client = nullptr;
    return 1;
  }
  out_printf("%s session connected to %s\n", session_type_name(session->type), session->name.c_str());
  // "%4.4s" makes the name four characters wide: a longer one is cut, a shorter one gets blanks in
  // front.
  log_event(network, "%4.4s connect", session_type_name(session->type));
  telnet_client_receive(state);
  return 0;
}

}  // namespace mirt
