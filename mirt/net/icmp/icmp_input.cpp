#include <array>
#include <cstring>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/icmp/icmp.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/protocols.h"
#include "mirt/net/tcp/round_trip.h"

namespace mirt {

bool icmp_echo_accept = true;
bool icmp_trace = false;

namespace {

/// The names that traces give the types; the types between them have empty names.
struct type_name {
  uint8_t type;
  const char* name;
};
constexpr type_name type_names[] = {
    {icmp_type::echo_reply, "Echo Reply"},
    {icmp_type::unreachable, "Unreachable"},
    {icmp_type::source_quench, "Source Quench"},
    {icmp_type::redirect, "Redirect"},
    {icmp_type::echo_request, "Echo Request"},
    {icmp_type::time_exceeded, "Time Exceeded"},
    {icmp_type::parameter_problem, "Parameter Problem"},
    {icmp_type::timestamp, "Timestamp"},
    {icmp_type::timestamp_reply, "Timestamp Reply"},
    {icmp_type::info_request, "Information Request"},
    {icmp_type::info_reply, "Information Reply"},
};
constexpr uint8_t last_named_type = icmp_type::info_reply;

constexpr std::array<const char*, 6> unreachable_names{"Network", "Host",          "Protocol",
                                                       "Port",    "Fragmentation", "Source route"};
constexpr std::array<const char*, 2> time_exceeded_names{"Time-to-live", "Fragment reassembly"};

/// The id of the requests of a one-shot ping, whose replies nobody reads.
constexpr uint16_t one_shot_id = 0xFFFF;

template <size_t N>
std::string name_or_number(const std::array<const char*, N>& names, uint8_t value) {
  return value < N ? std::string(names[value]) : strprintf("%u", value);
}

void answer_echo(const ip_header& ip, icmp_header echo, Packet data) {
  echo.type = icmp_type::echo_reply;
  encode_icmp_header(echo, data);
  ++icmp_mib[IcmpMib::out_echo_reps];
  ip_transmit(ip.dest, ip.source, ip_protocol::icmp, ip.tos, 0, std::move(data));
}

void trace_error(uint32_t sender, const icmp_header& error, const ip_header& carried) {
  std::string line = strprintf("ICMP from %s: ", format_address(sender).c_str());
  line += strprintf("dest %s ", format_address(carried.dest).c_str());
  line += icmp_type_name(error.type) + " ";
  if (error.type == icmp_type::unreachable) {
    line += icmp_unreachable_name(error.code) + "\n";
  } else if (error.type == icmp_type::time_exceeded) {
    line += icmp_time_exceeded_name(error.code) + "\n";
  } else {
    line += strprintf("%u\n", error.code);
  }
  // The network process never waits: a line that finds the console full is dropped.
  out_put_string(line);
}

void take_error(const ip_header& ip, const icmp_header& error, Packet data) {
  const auto carried = decode_ip_header(data);
  if (!carried) {
    ++icmp_mib[IcmpMib::in_errors];
    return;
  }
  if (icmp_trace) trace_error(ip.source, error, *carried);
  for (const icmp_error_row* row = icmp_error_table; row->protocol != 0; ++row) {
    if (row->protocol == carried->protocol) {
      row->upcall(ip.source, carried->source, carried->dest, error.type, error.code, data);
      break;
    }
  }
}

}  // namespace

std::string icmp_type_name(uint8_t type) {
  if (type > last_named_type) return strprintf("%u", type);
  for (const type_name& row : type_names) {
    if (row.type == type) return row.name;
  }
  return {};
}
std::string icmp_unreachable_name(uint8_t code) { return name_or_number(unreachable_names, code); }
std::string icmp_time_exceeded_name(uint8_t code) { return name_or_number(time_exceeded_names, code); }

void handle_icmp_message(iface*, const ip_header& ip, Packet message, bool broadcast) {
  ++icmp_mib[IcmpMib::in_msgs];
  if (broadcast || message.length() < icmp_header_length ||
      compute_internet_checksum(nullptr, message) != 0) {
    ++icmp_mib[IcmpMib::in_errors];
    return;
  }
  const icmp_header header = *decode_icmp_header(message);
  switch (header.type) {
    case icmp_type::echo_request:
      ++icmp_mib[IcmpMib::in_echos];
      answer_echo(ip, header, std::move(message));
      break;
    case icmp_type::echo_reply:
      ++icmp_mib[IcmpMib::in_echo_reps];
      report_echo_reply(ip.source, ip.dest, header, std::move(message));
      break;
    case icmp_type::unreachable:
      ++icmp_mib[IcmpMib::in_dest_unreachs];
      take_error(ip, header, std::move(message));
      break;
    case icmp_type::source_quench:
      ++icmp_mib[IcmpMib::in_src_quenchs];
      take_error(ip, header, std::move(message));
      break;
    case icmp_type::time_exceeded:
      ++icmp_mib[IcmpMib::in_time_excds];
      take_error(ip, header, std::move(message));
      break;
    case icmp_type::redirect: ++icmp_mib[IcmpMib::in_redirects]; break;
    case icmp_type::parameter_problem: ++icmp_mib[IcmpMib::in_parm_probs]; break;
    case icmp_type::timestamp: ++icmp_mib[IcmpMib::in_timestamps]; break;
    case icmp_type::timestamp_reply: ++icmp_mib[IcmpMib::in_timestamp_reps]; break;
    default: break;
  }
}

void report_echo_reply(uint32_t source, uint32_t, const icmp_header& reply, Packet data) {
  std::array<uint8_t, sizeof(uint32_t)> stamp;
  if (!icmp_echo_accept || reply.id != one_shot_id || buf_peek(data, stamp) < stamp.size()) return;
  uint32_t sent = 0;
  for (size_t i = stamp.size(); i-- > 0;) sent = sent << 8 | stamp[i];
  const uint32_t rtt = clock_ms() - sent;
  out_put_string(strprintf("%s: rtt %lu\n", format_address(source).c_str(), static_cast<unsigned long>(rtt)));
  rtt_cache_update(source, static_cast<uint32_t>(uint64_t{rtt} * 3 / 2));
}

}  // namespace mirt
