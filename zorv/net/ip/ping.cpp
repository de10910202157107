#include "zorv/net/ip/ping.h"

#include <algorithm>
#include <array>
#include <bit>

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/net/ip/icmp.h"
#include "zorv/net/ip/route.h"
#include "zorv/net/smoothing.h"

namespace zorv {
namespace {

/// The value of `msclock` that leads a request's data. Only this node reads it, so its byte order will do.
using Timestamp = std::array<uint8_t, sizeof(uint32_t)>;

constexpr uint8_t filler = 0x55;
constexpr int32_t longest_filler = 32000;
constexpr int32_t longest_mailbox_filler = 512;
constexpr uint32_t mailbox_timeout_ms = 30'000;
constexpr int pingtx_stack_words = 300;
constexpr uint32_t rows_per_heading = 20;

/// A repeated ping, shared by the process that sends and the one that reads the replies.
struct ping_record {
  uint32_t target = 0;
  size_t length = 0;      ///< of the filler
  uint32_t interval = 0;  ///< like all its times, in milliseconds
  bool incflag = false;   ///< a sweep: each request goes to the next address
  uint32_t sent = 0;
  uint32_t responses = 0;
  uint32_t srtt = 0;
  uint32_t mdev = 0;
};

int32_t number_argument(Args argv, size_t index) {
  return index < argv.size() ? parse_decimal(argv[index]) : 0;
}

size_t length_argument(Args argv, int32_t limit) {
  return static_cast<size_t>(std::clamp(number_argument(argv, 2), 0, limit));
}

/// Says so when it fails.
Socket open_icmp_socket() {
  Socket socket = sock_create(Family::internet, SocketKind::raw, ip_protocol::icmp);
  if (!socket) out_put_string("Can't create socket\n");
  return socket;
}

/// `id` is the number of the socket that the reply is meant for. May wait.
void send_echo_request(int s, uint32_t target, uint32_t sequence, int id, size_t length) {
  const auto now = std::bit_cast<Timestamp>(msclock());
  std::vector<uint8_t> data(now.size() + length, filler);
  std::copy(now.begin(), now.end(), data.begin());
  Packet request = buf_from_data(data);
  encode_icmp_header({.type = IcmpType::echo_request,
                      .id = static_cast<uint16_t>(id),
                      .sequence = static_cast<uint16_t>(sequence)},
                     request);
  ++icmp_mib[IcmpMib::out_msgs];
  ++icmp_mib[IcmpMib::out_echos];
  const socket_address to = internet_address(target, 0);
  sock_send_buffer(s, std::move(request), &to);
}

/// Nobody reads the reply to this one: the network process reports it on the caller's output.
void send_reported_request(int s, uint32_t target, size_t length) {
  sock_expect_echo_reports(current_process->output);
  send_echo_request(s, target, 0, current_process->output, length);
}

/// From the timestamp that the reply has brought back, if it has.
std::optional<uint32_t> round_trip_ms(const Packet& reply_data) {
  Timestamp timestamp;
  if (buf_peek(reply_data, timestamp) < timestamp.size()) return std::nullopt;
  return msclock() - std::bit_cast<uint32_t>(timestamp);
}

/// Whether the message answers a request sent with that id. Takes its header off.
bool take_echo_reply(Packet& message, int id) {
  const auto header = decode_icmp_header(message);
  return header && header->type == IcmpType::echo_reply && header->id == id;
}

void pingtx_process(int s, ping_record& ping) {
  for (;;) {
    const uint32_t sequence = ping.sent++;
    if (ping.incflag) {
      send_reported_request(s, ping.target++, ping.length);
    } else {
      send_echo_request(s, ping.target, sequence, s, ping.length);
    }
    proc_sleep_ms(ping.interval);
  }
}

void note_round_trip(ping_record& ping, uint32_t rtt) {
  if (++ping.responses == 1) {
    ping.srtt = rtt;
  } else {
    smooth_round_trip(ping.srtt, ping.mdev, rtt);
  }
}

void print_heading(const std::string& host, const ping_record& ping) {
  out_printf("Pinging %s (%s)%s; data %zu interval %u ms:\n", host.c_str(),
             format_address(ping.target).c_str(), ping.incflag ? "++" : "", ping.length, ping.interval);
  if (!ping.incflag) out_put_string("      sent      rcvd    %       rtt   avg rtt      mdev\n");
}

void print_statistics(const ping_record& ping, uint32_t rtt) {
  const uint64_t percent = (uint64_t{ping.responses} * 100 + ping.sent / 2) / std::max(ping.sent, 1u);
  out_printf("%10u%10u%5u%10u%10u%10u\n", ping.sent, ping.responses, static_cast<unsigned>(percent), rtt,
             ping.srtt, ping.mdev);
}

/// Runs until the session is closed. That kills the sender too, before the record that it uses goes.
int ping_repeatedly(const std::string& host, const Socket& socket, ping_record& ping) {
  const Session session = session_create(host, SessionType::ping);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  session->network = socket;
  print_heading(host, ping);
  session->helper =
      proc_create("pingtx", pingtx_stack_words, [socket, &ping] { pingtx_process(socket, ping); });

  for (Packet message; sock_recv_buffer(socket, message) != -1;) {
    const auto rtt = take_echo_reply(message, socket) ? round_trip_ms(message) : std::nullopt;
    if (!rtt) continue;
    note_round_trip(ping, *rtt);
    if (ping.responses % rows_per_heading == 0) print_heading(host, ping);
    print_statistics(ping, *rtt);
  }
  return 0;
}

uint32_t timeout_argument_ms(Args argv) {
  const int32_t seconds = number_argument(argv, 3);
  return seconds > 0 ? seconds_to_ms(seconds) : mailbox_timeout_ms;
}

/// The data of the reply to the socket's request. Every other message starts the time limit afresh.
std::optional<Packet> await_echo_reply(int s, uint32_t timeout_ms) {
  for (;;) {
    const Alarm limit(timeout_ms);
    Packet message;
    if (sock_recv_buffer(s, message) == -1) return std::nullopt;
    if (take_echo_reply(message, s)) return message;
  }
}

}  // namespace

void report_echo_reply(uint32_t source, const icmp_header& reply, const Packet& data) {
  // The id is whatever the other side cares to send.
  if (!icmp_settings.echo || !sock_expects_echo_reports(reply.id)) return;
  const std::string host = format_address(source);
  if (const auto rtt = round_trip_ms(data)) {
    sock_printf(reply.id, "%s: rtt %u\n", host.c_str(), *rtt);
  } else {
    sock_printf(reply.id, "ICMP timestamp missing in %s response\n", host.c_str());
  }
}

int ping_command(Args argv) {
  if (argv.size() > 3 && current_process->input.number() != displayed_session().input.number()) return 0;

  out_printf("Resolving %s... ", argv[1].c_str());
  out_flush();
  const auto target = require_host(argv[1]);
  const Socket socket = target ? open_icmp_socket() : Socket();
  if (!socket) return 1;

  ping_record ping{.target = *target,
                   .length = length_argument(argv, longest_filler),
                   .interval = static_cast<uint32_t>(number_argument(argv, 3)),
                   .incflag = argv.size() > 4};
  if (ping.interval != 0) return ping_repeatedly(argv[1], socket, ping);
  send_reported_request(socket, ping.target, ping.length);
  return 0;
}

int mbox_ping_command(Args argv) {
  out_printf("Resolving %s...", argv[1].c_str());
  out_flush();
  const auto target = require_host(argv[1]);
  if (!target) return 0;
  const std::string host = format_address(*target);
  if (!find_route(*target) && !find_iface_by_address(*target)) {
    out_printf("No route to %s\n", host.c_str());
    return 0;
  }
  const Socket socket = open_icmp_socket();
  if (!socket) return 0;
  out_printf(" pinging [%s]\n", host.c_str());
  out_flush();

  send_echo_request(socket, *target, 0, socket, length_argument(argv, longest_mailbox_filler));
  const auto reply = await_echo_reply(socket, timeout_argument_ms(argv));
  if (!reply) {
    out_put_string("Timeout - No response\n\n");
  } else if (const auto rtt = round_trip_ms(*reply)) {
    out_printf("[%s]  rtt %u ms\n\n", host.c_str(), *rtt);
  } else {
    out_put_string("Response Received - missing timestamp\n\n");
  }
  return 0;
}

}  // namespace zorv
