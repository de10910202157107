#include "zorv/net/hop/hop_check.h"

#include <cerrno>
#include <optional>

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/icmp.h"
#include "zorv/net/udp/udp.h"
#include "zorv/net/udp/udp_header.h"

namespace zorv {
namespace {

/// The port of the first hop's queries. Each later hop takes the next, so a late answer is not mistaken.
constexpr uint16_t hop_base_port = 33434;

struct HopReply {
  uint32_t sender = 0;
  IcmpType type = IcmpType::time_exceeded;
  uint8_t code = 0;

  std::string names() const { return icmp_type_name(type) + ' ' + icmp_code_name(type, code); }
};

/// One check in progress.
struct Path {
  int icmp_socket;
  Endpoint local;
  Endpoint target;
  bool show_names;
  std::optional<HopReply> last_reply;
};

enum class HopOutcome { go_on, finished, aborted };

/// The answers that the check draws would otherwise all be reported on the console.
class IcmpTraceSilence {
 public:
  IcmpTraceSilence() : before_(std::exchange(icmp_settings.trace, IcmpTrace::off)) {}
  IcmpTraceSilence(const IcmpTraceSilence&) = delete;
  IcmpTraceSilence& operator=(const IcmpTraceSilence&) = delete;
  ~IcmpTraceSilence() { icmp_settings.trace = before_; }

 private:
  IcmpTrace before_;
};

bool quotes_query(const Path& path, Packet& quoted) {
  const auto ip = decode_ip_header(quoted);
  if (!ip || ip->protocol != ip_protocol::udp) return false;
  const auto udp = decode_udp_header(quoted);
  return udp && udp->source_port == path.local.port && udp->dest_port == path.target.port;
}

/// No value, and `errno` set, when the time is up or the wait is broken off.
std::optional<HopReply> hop_wait_reply(const Path& path) {
  const Alarm limit(hop_settings.maxwait * uint32_t{1000});
  Packet message;
  socket_address from;
  while (sock_recv_buffer(path.icmp_socket, message, &from) >= 0) {
    const auto icmp = decode_icmp_header(message);
    if (!icmp) continue;
    const bool expired = icmp->type == IcmpType::time_exceeded && icmp->code == icmp_code::ttl_exceeded;
    if ((expired || icmp->type == IcmpType::unreachable) && quotes_query(path, message)) {
      return HopReply{from.address, icmp->type, icmp->code};
    }
  }
  return std::nullopt;
}

void print_responder(uint32_t address, bool show_names) {
  out_printf(" %-15s", format_dotted_address(address).c_str());
  if (!show_names) return;
  bool first = true;
  for (const std::string& name : lookup_reverse_records(address)) {
    if (!std::exchange(first, false)) out_printf("\n%20s", " ");
    out_printf(" %s", name.c_str());
  }
}

/// The mark for each code of "unreachable" that ends the check; null for the others.
const char* final_mark(uint8_t code) {
  constexpr uint8_t network_unreachable = 0;
  constexpr uint8_t prohibited = 13;
  switch (code) {
    case network_unreachable: return " !N";
    case icmp_code::host_unreachable: return " !H";
    case icmp_code::protocol_unreachable: return " !P";
    case icmp_code::port_unreachable: return "";
    case icmp_code::fragmentation_needed: return " !F";
    case icmp_code::source_route_failed: return " !S";
    case prohibited: return " !A";
    default: return nullptr;
  }
}

/// Returns whether the path ends there.
bool report_reply(const HopReply& reply, uint32_t rtt) {
  out_printf(" (%u ms)", rtt);
  if (hop_settings.trace) {
    log_event(-1, "(hopcheck) ICMP from %s (%ums) %s", format_address(reply.sender).c_str(), rtt,
              reply.names().c_str());
  }
  if (reply.type != IcmpType::unreachable) return false;
  const char* mark = final_mark(reply.code);
  out_put_string(mark ? mark : " !?");
  return mark != nullptr;
}

HopOutcome probe_hop(Path& path, uint8_t ttl) {
  HopOutcome outcome = HopOutcome::go_on;
  std::optional<uint32_t> responder;
  out_printf("%3d:", ttl);
  for (int query = 0; query < hop_settings.queries; ++query) {
    const uint32_t sent_at = msclock();
    udp_send_datagram(path.local, path.target, {}, ttl);
    const auto reply = hop_wait_reply(path);
    const uint32_t rtt = msclock() - sent_at;
    if (!reply) {
      if (errno != wake::alarm) return HopOutcome::aborted;
      out_put_string(" ***");
      continue;
    }
    if (reply->sender != responder) {
      if (responder) out_put_string("\n    ");
      print_responder(reply->sender, path.show_names);
      responder = reply->sender;
    }
    path.last_reply = reply;
    if (report_reply(*reply, rtt)) outcome = HopOutcome::finished;
  }
  out_put_char('\n');
  return outcome;
}

/// Returns the verdict.
std::string walk_path(Path& path) {
  for (int ttl = 1; ttl < hop_settings.maxttl; ++ttl, ++path.target.port) {
    if (probe_hop(path, static_cast<uint8_t>(ttl)) == HopOutcome::go_on) continue;
    const auto& last = path.last_reply;
    if (!last) return "!!  ";
    const bool arrived = last->sender == path.target.address && last->code == icmp_code::port_unreachable;
    return arrived ? "normal (" + last->names() + ')' : "!! " + last->names();
  }
  return "!! maximum TTL exceeded";
}

int fail(const std::string& text) {
  out_put_string(text);
  return 1;
}

int check_host(const std::string& host, bool show_names) {
  out_printf("Resolving %s... ", host.c_str());
  const socket_address target = internet_address(lookup_host_address(host), hop_base_port);
  if (target.address == 0) return fail("Unknown host " + host + '\n');
  out_printf("hopcheck to %s\n", sock_address_text(target).c_str());

  // The queries need a time to live of their own, so this socket only reserves their port.
  const Socket udp = sock_create(Family::internet, SocketKind::datagram);
  if (!udp) return fail("Can't create socket\n");
  const auto local = sock_connect(udp, target) == 0 ? sock_get_local_name(udp) : std::nullopt;
  if (!local) return fail("Connect failed\n");
  const Socket icmp = sock_create(Family::internet, SocketKind::raw, ip_protocol::icmp);
  if (!icmp) return fail("Can't create socket\n");

  const IcmpTraceSilence silence;
  if (hop_settings.trace) log_event(-1, "HOPCHECK start trace to %s\n", host.c_str());
  Path path{icmp, {local->address, local->port}, {target.address, target.port}, show_names};
  out_printf("hopcheck done: %s\n", walk_path(path).c_str());
  return 0;
}

}  // namespace

int hop_check(const std::string& host, bool show_names) {
  const Session session = session_create(host, SessionType::hopcheck);
  const int result = session ? check_host(host, show_names) : fail("Too many sessions\n");
  if (session && hop_settings.trace) log_event(-1, "HOPCHECK to %s done", host.c_str());
  wait_for_enter();
  return result;
}

}  // namespace zorv
