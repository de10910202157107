// The mailbox's gateways: the commands that open a connection onward, and the routine that joins the
// user to it. Three processes share a gateway: the user's "mbox" process copies the user's input onward,
// "gw in" copies the far end's back, and while the connect waits "gw supervisor" watches for the escape.

#include "mirt/services/gateway/gateway.h"

#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"
#include "mirt4/axip.h"

namespace mirt {
namespace {

constexpr int supervisor_stack_words = 256;
constexpr int gw_in_stack_words = 1024;
constexpr uint32_t flush_period_ms = 240;
constexpr int address_length = 16;

constexpr uint16_t telnet_port = 23;
constexpr uint16_t finger_port = 79;
constexpr uint16_t chat_port = 87;
constexpr uint16_t convers_port = 3600;

constexpr size_t chat_text_limit = 80;
constexpr size_t finger_text_limit = 80;
constexpr size_t convers_text_limit = 40;

/// The alerts that end the mailbox process's wait: the user gave up the connect, or the far end left.
constexpr int connect_abandoned = 13;
constexpr int far_end_gone = 8;

/// A process that works for the running one, killed at the end of the scope.
class Helper {
 public:
  Helper(const char* name, int stack_words, std::function<void()> body)
      : process_(proc_create(name, stack_words, std::move(body))) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { end(); }

  void end() { proc_kill(process_.get()); }

 private:
  Weak<process_record> process_;
};

/// A helper that has done its work waits here to be killed.
[[noreturn]] void wait_to_be_killed() {
  static const char forever = 0;
  for (;;) proc_wait_event(&forever);
}

/// A helper's alert that came after the wait that it was meant to end must not end the user's next read.
void forget_late_alert() { current_process->deferred_alert = wake::signal; }

std::string peer_text(int s) {
  socket_address peer;
  int length = address_length;
  if (sock_get_peer_name(s, &peer, &length) != 0 || length == 0) return "";
  return sock_address_text(peer);
}

std::string host_text() { return host_name ? *host_name : std::string(); }

std::string cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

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

/// A TCP gateway. Only a `telnet` that the user typed needs the right to reach hosts beyond the node.
int telnet_gateway(mbox_session& record, const std::string& host, uint16_t port, int channel, bool checked) {
  socket_address target;
  target.port = port;
  target.address = lookup_host_address(host);
  if (target.address == 0) {
    out_printf("Unknown host %s\n", host.c_str());
    record.gateway_text.clear();
    return 0;
  }
  if (checked && !(record.permissions & permit_telnet_gateway) && !find_iface_by_address(target.address)) {
    record.gateway_text.clear();
    return -3;
  }
  Socket gateway = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!gateway) {
    out_put_string("Can't create socket\n");
    record.gateway_text.clear();
    return 0;
  }
  if (port == chat_port) {
    const std::string from = peer_text(record.socket);
    record.gateway_text = cut(strprintf("*** Incoming call from %s@%s ***\n", record.name.c_str(),
                                        from.empty() ? host_text().c_str() : from.c_str()),
                              chat_text_limit);
  }
  if (port == convers_port) {
    if (record.gateway_text.empty())
      record.gateway_text = strprintf("/n %s %d\n", record.name.c_str(), channel);
    record.state = mbox_state::convers;
  }
  return mbox_gateway(record, std::move(gateway), &target, address_length);
}

/// mirt4 refuses a connect to any of the node's own calls, those of its AX.25-over-IP interfaces too.
bool is_own_call(const uint8_t* call) {
  if (ax25_addr_equal(call, ax25_mycall.data())) return true;
  if constexpr (release::mirt4) return axip_is_own_call(call) != 0;
  return false;
}

/// The interface that the first word names, if it names one; false after the reason when that is no
/// AX.25 interface.
bool named_interface(Args argv, iface*& named) {
  named = argv.size() > 1 ? find_iface_by_name(argv[1]) : nullptr;
  if (named && !ax25_params_of(named)) {
    out_printf("Interface %s not AX25\n", argv[1].c_str());
    return false;
  }
  return true;
}

/// The typed path with the digipeaters of a route and its interface, which the link opened next
/// follows; the interface's call goes in the source slot and the path into the route table. False
/// after the reason.
bool connect_path(Args calls, iface* named, AXCB& link) {
  ax25_path typed;
  if (ax25_build_path(calls, ax25_mycall.data(), typed) != 0) return false;
  if (release::mirt4 && is_own_call(typed.address(0))) {
    out_printf("Invalid call %s\n", ax25_addr_to_text(Bytes(typed.address(0), ax25_address_length)).c_str());
    return false;
  }
  ax25_cb_set_path(link, named, typed, false, false);
  iface* const interface = link.interface.get();
  if (!interface) {
    out_put_string("No specified iface\n");
    return false;
  }
  ax25_addr_copy(link.path.address(1), ax25_iface_call(*interface));
  ax25_route_store_path(link.path, *interface, false);
  return true;
}

/// The link goes out under the user's own call, so that the far station knows who is calling; a record
/// without a name uses the interface's.
socket_address gateway_local_address(const mbox_session& record, const iface& interface) {
  socket_address local{.family = sock_family::ax25};
  if (record.name.empty()) {
    std::copy_n(ax25_iface_call(interface), local.callsign.size(), local.callsign.begin());
  } else {
    local.callsign = record.user_address;
  }
  return local;
}

int ax25_gateway(Args argv, mbox_session& record) {
  if (!(record.permissions & permit_ax25_gateway)) return -3;
  iface* named = nullptr;
  if (!named_interface(argv, named)) return 0;
  AXCB scratch;
  if (!connect_path(argv.subspan(named ? 2 : 1), named, scratch)) return 0;
  const iface& interface = *scratch.interface.get();
  Socket gateway = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  if (!gateway) {
    out_put_string("Can't create socket\n");
    return 0;
  }
  socket_address peer{.family = sock_family::ax25};
  std::copy_n(scratch.path.address(0), peer.callsign.size(), peer.callsign.begin());
  peer.iface = interface.name.substr(0, 7);
  record.gateway_text.clear();
  const socket_address local = gateway_local_address(record, interface);
  sock_bind(gateway, &local, address_length);
  return mbox_gateway(record, std::move(gateway), &peer, address_length);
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
  timer_start_ms(flush.timer, flush_period_ms);
  const std::string node = mbox_node_name();
  Helper gw_in("gw in", gw_in_stack_words,
               [gateway, user, mailbox, node] { copy_to_user(gateway, user, mailbox, node); });
  copy_to_far_end(user, gateway, record.escape_char);
  timer_stop(flush.timer);
  gw_in.end();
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
  Helper supervisor("gw supervisor", supervisor_stack_words,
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
  supervisor.end();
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

int mbox_chat_command(Args argv, mbox_session* record) {
  if (argv.size() > 1) return ax25_gateway(argv, *record);
  if (!mbox_attended) {
    out_printf("OP is absent, pse leave msg with \"s %s\"\n", to_lower(mbox_node_name()).c_str());
    return 0;
  }
  return telnet_gateway(*record, mbox_remote_host ? *mbox_remote_host : host_text(), chat_port, 0, false);
}

int mbox_telnet_command(Args argv, mbox_session* record) {
  const uint16_t port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : telnet_port;
  const int channel = argv.size() > 3 ? string_to_long(argv[3]) : 0;
  return telnet_gateway(*record, argv[1], port, channel, true);
}

int mbox_finger_command(Args argv, mbox_session* record) {
  if (argv.size() > 2) {
    out_put_string("Usage: finger <user[@host]|@host>\n");
    return 0;
  }
  const std::string query = argv.size() > 1 ? argv[1] : std::string();
  const size_t at = query.find('@');
  const std::string user = query.substr(0, at);
  const std::string host = at == std::string::npos ? host_text() : query.substr(at + 1);
  record->gateway_text = cut(user + "\n", finger_text_limit);
  return telnet_gateway(*record, host, finger_port, 0, false);
}

int mbox_convers_command(Args argv, mbox_session* record) {
  const std::string channel = argv.size() > 1 ? argv[1] : std::string("0");
  record->gateway_text =
      cut(strprintf("/n %s %s\n", record->name.c_str(), channel.c_str()), convers_text_limit);
  return telnet_gateway(*record, host_text(), convers_port, 0, false);
}

}  // namespace mirt
