// The routine that joins a mailbox user to a connection onward. Three processes share a gateway: the
// user's "mbox" process copies the user's input onward, "gw in" copies the far end's back, and while
// the connect waits "gw supervisor" watches for the escape.

#include "mirt/services/mailbox/gateway.h"

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

/// The two helpers of a gateway, with their stacks in words, and the period of its flush timer.
constexpr const char* gw_supervisor_name = "gw supervisor";
constexpr int gw_supervisor_stack = 256;
constexpr const char* gw_in_name = "gw in";
constexpr int gw_in_stack = 1024;
constexpr uint32_t gateway_flush_ms = 240;

/// The alerts that end the mailbox process's wait: the user gave up the connect, or the far end left.
constexpr int connect_abandoned = 13;
constexpr int far_end_gone = 8;

/// "gw supervisor" or "gw in", started for one stage of a gateway. The mailbox process owns it: it is
/// killed when that stage ends, however it ends.
class GatewayHelper {
 public:
  GatewayHelper(const char* name, int stack, std::function<void()> body);
  GatewayHelper(const GatewayHelper&) = delete;
  GatewayHelper& operator=(const GatewayHelper&) = delete;
  ~GatewayHelper() { kill(); }

  void kill() { proc_kill(record_.get()); }

 private:
  Weak<process_record> record_;
};

GatewayHelper::GatewayHelper(const char* name, int stack, std::function<void()> body)
    : record_(proc_create(name, stack, std::move(body))) {}

/// A helper that has done its work waits here to be killed.
[[noreturn]] void wait_to_be_killed() {
  static const char forever = 0;
  for (;;) proc_wait_event(&forever);
}

/// A helper's alert that came after the wait that it was meant to end must not end the user's next read.
void forget_late_alert() { current_process->deferred_alert = wake::signal; }

void supervise(int user, int escape, const Weak<process_record>& mailbox) {
  for (int c; (c = sock_get_char(user)) != -1;) {
    if (c == escape) {
      mbox_drop_input(user);
      break;
    }
  }
  proc_alert(mailbox.get(), connect_abandoned);
  wait_to_be_killed();
}

void copy_to_user(int gateway, int user, const Weak<process_record>& mailbox, const std::string& node) {
  for (int c; (c = sock_get_char(gateway)) != -1;) sock_put_char(user, c);
  const char* reason = sock_close_reason_text(gateway);
  if (reason && reason[0] == 'R') sock_put_string(user, "*** DM received");
  if (reason && reason[0] == 'T') sock_printf(user, "\n*** %s: Link failure", node.c_str());
  sock_printf(user, "\n%s%seconnected to %s\n", "", "*** r", node.c_str());
  proc_alert(mailbox.get(), far_end_gone);
  wait_to_be_killed();
}

/// The line that tells why a connect failed, when the socket knows.
void report_connect_failure(int gateway, const std::string& target) {
  const char* reason = sock_close_reason_text(gateway);
  if (!reason) return;
  const std::string phrase = reason[0] == 'R'   ? strprintf("%susy from", "*** b")
                             : reason[0] == 'T' ? std::string("*** timeout with")
                                                : strprintf("%sailure with", "*** f");
  out_printf("%s%s %s\n", "", phrase.c_str(), target.c_str());
}

/// The user's input goes to the far end until the escape character, the end of the user's input (or
/// the wake-up from "gw in") or a failed write.
void copy_to_far_end(int user, int gateway, int escape) {
  for (int c; (c = sock_get_char(user)) != -1;) {
    if (c == escape) {
      mbox_drop_input(user);
      return;
    }
    if (sock_put_char(gateway, c) == -1) return;
  }
}

/// Joins the user and the far end, with "gw in" copying back and a timer that flushes both ways.
void join(mbox_session& record, int gateway, const Weak<process_record>& mailbox) {
  const int user = record.socket;
  gateway_flush flush;
  flush.user = user;
  flush.gateway = gateway;
  flush.timer.function = [&flush] { gateway_link_state_change(flush); };
  timer_start_ms(flush.timer, gateway_flush_ms);
  const std::string node = mbox_node_name();
  GatewayHelper gw_in(gw_in_name, gw_in_stack,
                      [gateway, user, mailbox, node] { copy_to_user(gateway, user, mailbox, node); });
  copy_to_far_end(user, gateway, record.escape_char);
  timer_stop(flush.timer);
  gw_in.kill();
}

}  // namespace

void gateway_link_state_change(gateway_flush& flush) {
  // The timer process waits for nobody.
  const NoWait in_the_timer_process;
  for (const int s : {flush.user, flush.gateway}) {
    const bool before = sock_set_noblock(s, true);
    sock_flush(s);
    sock_set_noblock(s, before);
  }
  timer_start(flush.timer);
}

int mbox_gateway(mbox_session& record, Socket gateway, const socket_address* address, int length) {
  const int user = record.socket;
  const int escape = record.escape_char;
  const Weak<process_record> mailbox = current_process;
  sock_set_mode(gateway, sock_mode::ascii);
  if (record.peer_family == sock_family::ax25) {
    out_put_string("link setup...\n");
    out_flush();
  }
  // Started after the flush, whose wait would otherwise take an early escape's alert.
  GatewayHelper supervisor(gw_supervisor_name, gw_supervisor_stack,
                           [user, escape, mailbox] { supervise(user, escape, mailbox); });
  std::string target = sock_address_text(*address);
  target = target.substr(0, target.find(' '));
  const bool connected = sock_connect(gateway, address, length) == 0;
  if (!connected) {
    report_connect_failure(gateway, target);
    record.gateway_text.clear();
  } else {
    mbox_log(user, "connect %s", target.c_str());
    out_printf("%s%sonnected to %s\n", "", "*** c", target.c_str());
  }
  supervisor.kill();
  forget_late_alert();
  if (!connected) return 0;
  if (!record.gateway_text.empty()) sock_put_string(gateway, std::exchange(record.gateway_text, {}));
  join(record, gateway, mailbox);
  gateway = {};
  forget_late_alert();
  if (record.peer_family == sock_family::internet || record.peer_family == sock_family::local)
    out_printf("%c%c%c\n", 255, 252, 1);
  return 0;
}

}  // namespace mirt
