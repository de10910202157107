#include "zorv/services/mailbox/gateway.h"

#include <cerrno>

#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/settings.h"

namespace zorv {
namespace {

constexpr int supervisor_stack_words = 256;
constexpr int gw_in_stack_words = 1024;
constexpr uint32_t flush_period_ms = 2000;

/// A process that works for the running one, and is killed at the end of the scope.
class Helper {
 public:
  Helper(const char* name, int stack_words, std::function<void()> body)
      : process_(proc_create(name, stack_words, std::move(body))) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { proc_kill(process_); }

  explicit operator bool() const { return process_.get() != nullptr; }

 private:
  Weak<process_record> process_;
};

bool is_escape(const mbox_session& session, int c) {
  return !session.has(privilege::no_escape) && c == static_cast<uint8_t>(session.escape);
}

/// Lets the user give up an attempt to connect.
void supervise(const mbox_session& session, int user) {
  int c;
  do {
    c = sock_get_char(user);
  } while (c != -1 && !is_escape(session, c));
  if (c != -1) discard_queued_input();
  proc_alert(session.process, wake::gateway);
}

bool connect_onward(mbox_session& session, int user, int onward, const socket_address& peer) {
  const std::string address = sock_address_text(peer);
  const std::string name = address.substr(0, address.find(' '));
  out_put_string("Trying...");
  out_put_string(session.has(privilege::no_escape)
                     ? "\n"
                     : "  The escape character is: " + escape_character_text(session.escape) + "\n");
  out_flush();

  bool connected;
  {
    const Helper supervisor("gw supervisor", supervisor_stack_words, [&] { supervise(session, user); });
    connected = sock_connect(onward, peer) == 0;
  }
  if (connected) {
    out_printf("*** connected to %s\n", name.c_str());
    return true;
  }
  const auto reason = sock_close_reason(onward);
  sock_shutdown(onward, Shutdown::abort);
  out_printf("*** %s %s\n\n",
             reason == SocketEnd::refused   ? "busy from"
             : reason == SocketEnd::timeout ? "timeout with"
                                            : "failure with",
             name.c_str());
  return false;
}

/// Takes what follows an IAC from a telnet host, refusing every option. Returns a data byte, or -1.
int refuse_telnet_command(int onward) {
  const int verb = sock_get_raw_char(onward);
  if (verb == telnet::iac) return verb;
  if (verb < telnet::will) return -1;
  const int option = sock_get_raw_char(onward);
  if (option == -1 || (verb != telnet::will && verb != telnet::do_)) return -1;
  send_telnet_command(onward, telnet::command(verb == telnet::will ? telnet::dont : telnet::wont, option));
  return -1;
}

void copy_to_user(const mbox_session& session, int user, int onward) {
  const bool speaks_telnet = sock_type(onward) != SocketType::ax25_link;
  for (int c; (c = sock_get_char(onward)) != -1;) {
    if (speaks_telnet && c == telnet::iac) c = refuse_telnet_command(onward);
    if (c != -1) sock_put_char(user, static_cast<char>(c));
  }

  sock_set_mode(user, SocketMode::ascii);
  const std::string node = to_upper(ax25_settings.node_prefix.substr(0, ax25_settings.node_prefix.find('}')));
  const auto reason = sock_close_reason(onward);
  if (reason == SocketEnd::refused) sock_put_string(user, "*** DM received");
  if (reason == SocketEnd::timeout) sock_printf(user, "\n*** %s: Link failure", node.c_str());
  sock_printf(user, "\n*** reconnected to %s\n\n", node.c_str());
  proc_alert(session.process, wake::watched_gone);
}

/// False when it ended because the user was idle.
bool copy_from_user(const mbox_session& session, int user, int onward) {
  for (;;) {
    const Alarm idle(mbox_idle_limit_ms());
    const int c = sock_get_char(user);
    if (c == -1) return errno != wake::alarm;
    if (is_escape(session, c)) {
      discard_queued_input();
      return true;
    }
    if (sock_put_char(onward, static_cast<char>(c)) == -1) return true;
  }
}

bool relay(mbox_session& session, int user, int onward) {
  // Between two radio links everything passes as it is.
  if (session.family == MailboxFamily::ax25 && sock_type(onward) == SocketType::ax25_link) {
    sock_set_mode(user, SocketMode::binary);
    sock_set_mode(onward, SocketMode::binary);
  }
  // Prompts have no line end, and would otherwise stay in the buffers.
  timer_record flusher([&] {
    const NoWait in_the_timer_process;
    sock_flush(user);
    sock_flush(onward);
    timer_start(flusher);
  });
  timer_start_ms(flusher, flush_period_ms);
  const Helper gw_in("gw in", gw_in_stack_words, [&] { copy_to_user(session, user, onward); });
  return !gw_in || copy_from_user(session, user, onward);
}

}  // namespace

std::string escape_character_text(char escape) {
  return static_cast<uint8_t>(escape) < ' ' ? strprintf("CTRL-%c", escape + '@') : strprintf("'%c'", escape);
}

int mbox_gateway(mbox_session& session, Socket onward, const socket_address& peer) {
  const Socket user = session.socket;
  const std::string first_text = std::exchange(session.gateway_text, "");
  session.state = MailboxState::gateway;
  sock_set_mode(onward, SocketMode::ascii);
  if (!connect_onward(session, user, onward, peer)) return 0;

  sock_put_string(onward, first_text);
  const bool active = relay(session, user, onward);
  sock_close(onward);
  // A helper's alert that came too late to end a wait must not end the user's next read.
  current_process->deferred_alert = wake::signal;
  sock_set_mode(user, SocketMode::ascii);
  if (session.family == MailboxFamily::tcp) {
    send_telnet_command(user, telnet::command(telnet::wont, telnet::option_echo));
    session.telnet_options.settle(telnet::option_echo, false);
  }
  return active ? 0 : -1;
}

}  // namespace zorv
