#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/icmp/icmp.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/tcp/round_trip.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr uint8_t filler = 'U';
constexpr size_t stamp_length = 4;
constexpr long longest_ping = 1000;
constexpr uint16_t one_shot_id = 0xFFFF;
constexpr int pingtx_stack_words = 1024;
constexpr int autoping_stack_words = 768;
constexpr size_t autoping_length = 64;
constexpr uint32_t autoping_wait_ms = 60'000;
constexpr uint32_t least_autoping_seconds = 60;

/// What a repeated ping shares between the command's process, which reads the replies, and "pingtx".
struct ping_state {
  session_entry* session = nullptr;
  uint32_t target = 0;
  bool sweep = false;
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t srtt = 0;
  uint32_t mdev = 0;
  uint32_t interval_ms = 0;
  uint16_t length = 0;
};

enum autoping_status : uint16_t { bad, suspect, good };
constexpr const char* status_names[] = {"Bad", "Suspect", "Good"};

struct autoping_target {
  autoping_target* next = nullptr;
  uint32_t address = 0;
  uint16_t status = bad;
  bool active = false;  ///< an "AP" process runs for it, and it must stay
  timer_record timer;
};

/// In the order of creation.
autoping_target* autoping_list = nullptr;

int unknown_host(const std::string& text) {
  out_printf("Unknown host %s\n", text.c_str());
  return 1;
}

/// The round trip of a reply that carries this node's send time in front of its data.
std::optional<uint32_t> round_trip(const Packet& data) {
  std::array<uint8_t, stamp_length> stamp;
  if (buf_peek(data, stamp) < stamp.size()) return std::nullopt;
  uint32_t sent = 0;
  for (size_t i = stamp.size(); i-- > 0;) sent = sent << 8 | stamp[i];
  return clock_ms() - sent;
}

/// Whether the message is an echo reply to a request with that id; its header is taken off.
bool take_reply(Packet& message, uint16_t id) {
  const auto header = decode_icmp_header(message);
  return header && header->type == icmp_type::echo_reply && header->id == id;
}

void pingtx_process(int s, ping_state& ping, std::string host) {
  const auto id = static_cast<uint16_t>(s);
  if (ping.sweep) {
    for (;;) {
      out_printf("pinging %s...\n", format_address(ping.target).c_str());
      send_echo_request(s, ping.target++, 0, id, ping.length);
      proc_sleep_ms(ping.interval_ms);
    }
  }
  out_printf("pinging %s...\n", host.c_str());
  for (;;) {
    if (ping.sent != 0) {
      const auto percent =
          static_cast<unsigned long>((uint64_t{ping.received} * 100 + ping.sent / 2) / ping.sent);
      out_printf("sent%6lu  rcvd%6lu  %% %3lu  avg rtt%6lu  mdev%5lu\n",
                 static_cast<unsigned long>(ping.sent), static_cast<unsigned long>(ping.received), percent,
                 static_cast<unsigned long>(ping.srtt), static_cast<unsigned long>(ping.mdev));
    }
    send_echo_request(s, ping.target, static_cast<uint16_t>(ping.sent), id, ping.length);
    ++ping.sent;
    proc_sleep_ms(ping.interval_ms);
  }
}

/// Kills "pingtx" before the state that it uses goes, however the reader ends.
struct PingtxGuard {
  Weak<process_record> process;
  ~PingtxGuard() { proc_kill(process.get()); }
};

/// Frees the session however the command ends.
struct SessionGuard {
  session_entry* session;
  ~SessionGuard() { session_free(session); }
};

int ping_repeatedly(int s, ping_state& ping, const std::string& host) {
  PingtxGuard pingtx;
  pingtx.process =
      proc_create("pingtx", pingtx_stack_words, [s, &ping, host] { pingtx_process(s, ping, host); });
  const auto id = static_cast<uint16_t>(s);
  for (;;) {
    Packet message;
    socket_address from;
    int length = 16;
    if (sock_recv_buffer(s, &message, 0, &from, &length) == -1) break;
    if (!take_reply(message, id)) continue;
    const auto rtt = round_trip(message);
    if (!rtt) continue;
    ++ping.received;
    if (ping.sweep) {
      out_printf("%s: rtt %lu\n", format_address(from.address).c_str(), static_cast<unsigned long>(*rtt));
    } else if (ping.received == 1) {
      ping.srtt = *rtt;
      ping.mdev = 0;
    } else {
      smooth_round_trip(ping.srtt, ping.mdev, *rtt);
    }
  }
  return 0;
}

void autoping_start(autoping_target& target);

/// Gives the target its next round, and lets `resetping` at it again, however the process ends.
struct AutopingGuard {
  autoping_target& target;
  int s = -1;
  ~AutopingGuard() {
    if (s != -1) sock_close(s);
    timer_start(target.timer);
    target.active = false;
  }
};

void autoping_process(autoping_target& target) {
  AutopingGuard guard{target};
  guard.s = sock_create(sock_family::internet, sock_kind::raw, ip_protocol::icmp);
  if (guard.s == -1) {
    out_put_string("Can't create socket\n");
    return;
  }
  const int s = guard.s;
  const auto id = static_cast<uint16_t>(s);
  timer_stop(target.timer);
  send_echo_request(s, target.address, 0, id, autoping_length);
  proc_alarm_ms(autoping_wait_ms);
  for (;;) {
    Packet message;
    socket_address from;
    int length = 16;
    if (sock_recv_buffer(s, &message, 0, &from, &length) == -1) {
      if (sock_errno == wake::alarm) {
        target.status = target.status == good ? suspect : bad;
      } else {
        proc_alarm_ms(0);
      }
      return;
    }
    if (from.address == target.address && take_reply(message, id)) {
      proc_alarm_ms(0);
      target.status = good;
      return;
    }
  }
}

void autoping_start(autoping_target& target) {
  const std::string name = strprintf("AP %.15s", format_address(target.address).c_str());
  target.active = true;
  if (!proc_create(name, autoping_stack_words, [&target] { autoping_process(target); })) {
    target.active = false;
    timer_start(target.timer);
  }
}

autoping_target* find_target(uint32_t address) {
  for (autoping_target* target = autoping_list; target; target = target->next) {
    if (target->address == address) return target;
  }
  return nullptr;
}

void show_targets() {
  struct Row {
    uint16_t status;
    uint32_t address, left, interval;
  };
  std::vector<Row> rows;
  for (const autoping_target* target = autoping_list; target; target = target->next) {
    rows.push_back({target->status, target->address, timer_read_ms(target->timer) / 1000,
                    static_cast<uint32_t>(uint64_t{target->timer.duration} * ms_per_tick / 1000)});
  }
  out_put_string(release::mirt4 ? "Status   Target             Interval\n"
                                : "Status   Address            Interval\n");
  for (const Row& row : rows) {
    const std::string address =
        release::mirt4 ? format_address(row.address).substr(0, 18) : format_address(row.address);
    out_printf("%-8s %-18s %lu/%lu \n", status_names[std::min<uint16_t>(row.status, good)], address.c_str(),
               static_cast<unsigned long>(row.left), static_cast<unsigned long>(row.interval));
  }
}

int icmp_echo_command(Args argv) {
  return param_set_bool(icmp_echo_accept, "ICMP echo response accept", argv);
}
int icmp_status_command(Args) {
  out_put_string(mib_table_text(icmp_mib.rows, "icmp"));
  return 0;
}
int icmp_trace_command(Args argv) { return param_set_bool(icmp_trace, "ICMP trace", argv); }

constexpr command_row<> icmp_commands[] = {
    {"echo", icmp_echo_command},
    {"status", icmp_status_command},
    {"trace", icmp_trace_command},
    {nullptr},
};

}  // namespace

void send_echo_request(int s, uint32_t target, uint16_t sequence, uint16_t id, size_t length) {
  const uint32_t now = clock_ms();
  Packet request = buf_alloc_wait(stamp_length + length, icmp_header_length + 64);
  const MutableBytes room = request.room();
  for (size_t i = 0; i < stamp_length; ++i) room[i] = static_cast<uint8_t>(now >> (8 * i));
  std::fill_n(room.begin() + stamp_length, length, filler);
  request.commit(stamp_length + length);
  ++icmp_mib[IcmpMib::out_echos];
  ++icmp_mib[IcmpMib::out_msgs];
  encode_icmp_header({.type = icmp_type::echo_request, .id = id, .sequence = sequence}, request);
  const socket_address to{.family = sock_family::internet, .address = target};
  sock_send_buffer(s, std::move(request), 0, &to, 16);
}

int ping_command(Args argv) {
  const uint32_t target = lookup_host_address(argv[1]);
  if (target == 0) return unknown_host(argv[1]);
  session_entry* const session = session_create(argv[1], SessionType::ping, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  SessionGuard session_guard{session};
  const Socket socket = Socket::adopt(sock_create(sock_family::internet, sock_kind::raw, ip_protocol::icmp));
  if (!socket) {
    out_put_string("Can't create socket\n");
    wait_for_enter();
    return 1;
  }
  // Closing the session shuts this socket, which ends the reading.
  session->network = socket;
  const int s = socket.number();

  ping_state ping{.session = session, .target = target, .sweep = argv.size() > 4};
  if (argv.size() > 2)
    ping.length = static_cast<uint16_t>(std::clamp(std::atol(argv[2].c_str()), 0L, longest_ping));
  if (argv.size() > 3)
    ping.interval_ms = seconds_to_ms(static_cast<uint32_t>(std::max(std::atol(argv[3].c_str()), 0L)));
  if (ping.interval_ms == 0) {
    send_echo_request(s, target, 0, one_shot_id, ping.length);
    return 0;
  }
  return ping_repeatedly(s, ping, argv[1]);
}

int setping_command(Args argv) {
  if (argv.size() == 2) {
    out_put_string("Usage: setping <address> <interval>\n");
    return 1;
  }
  if (argv.size() < 2) {
    show_targets();
    return 0;
  }
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) return unknown_host(argv[1]);
  const auto seconds =
      static_cast<uint32_t>(std::max(std::atol(argv[2].c_str()), long{least_autoping_seconds}));
  autoping_target* target = find_target(address);
  if (!target) {
    Owned<autoping_target> made = heap_new_wait<autoping_target>();
    made->address = address;
    autoping_target** end = &autoping_list;
    while (*end) end = &(*end)->next;
    target = *end = made.release();
  }
  autoping_target& chosen = *target;
  chosen.timer.function = [&chosen] { autoping_start(chosen); };
  timer_set_ms(chosen.timer, seconds_to_ms(seconds));
  if (!chosen.active) autoping_start(chosen);
  return 0;
}

int resetping_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  autoping_target* const target = address == 0 ? nullptr : find_target(address);
  if (!target) return unknown_host(argv[1]);
  if (target->active) {
    out_printf("Autoping for %s active, try later...\n", argv[1].c_str());
    return 1;
  }
  for (autoping_target** link = &autoping_list; *link; link = &(*link)->next) {
    if (*link == target) {
      *link = target->next;
      break;
    }
  }
  timer_stop(target->timer);
  std::destroy_at(target);
  heap_free(target);
  return 0;
}

int icmp_command(Args argv) { return subcommand_dispatch(icmp_commands, argv); }

}  // namespace mirt
