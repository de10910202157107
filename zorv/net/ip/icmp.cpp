#include "zorv/net/ip/icmp.h"

#include <algorithm>

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ip/ping.h"
#include "zorv/net/ip/transports.h"

namespace zorv {

IcmpSettings icmp_settings;

MibTable<IcmpMib, 26> icmp_mib{{{
    {"icmpInMsgs"},         {"icmpInErrors"},        {"icmpInDestUnreachs"},  {"icmpInTimeExcds"},
    {"icmpInParmProbs"},    {"icmpInSrcQuenchs"},    {"icmpInRedirects"},     {"icmpInEchos"},
    {"icmpInEchoReps"},     {"icmpInTimestamps"},    {"icmpInTimestampReps"}, {"icmpInAddrMasks"},
    {"icmpInAddrMaskReps"}, {"icmpOutMsgs"},         {"icmpOutErrors"},       {"icmpOutDestUnreachs"},
    {"icmpOutTimeExcds"},   {"icmpOutParmProbs"},    {"icmpOutSrcQuenchs"},   {"icmpOutRedirects"},
    {"icmpOutEchos"},       {"icmpOutEchoReps"},     {"icmpOutTimestamps"},   {"icmpOutTimestampReps"},
    {"icmpOutAddrMasks"},   {"icmpOutAddrMaskReps"},
}}};

namespace {

/// Of a datagram's data, an error quotes no more than this.
constexpr size_t quoted_data_length = 8;

void count_received(IcmpType type) {
  switch (type) {
    case IcmpType::echo_reply: ++icmp_mib[IcmpMib::in_echo_reps]; break;
    case IcmpType::unreachable: ++icmp_mib[IcmpMib::in_dest_unreachs]; break;
    case IcmpType::source_quench: ++icmp_mib[IcmpMib::in_src_quenchs]; break;
    case IcmpType::redirect: ++icmp_mib[IcmpMib::in_redirects]; break;
    case IcmpType::echo_request: ++icmp_mib[IcmpMib::in_echos]; break;
    case IcmpType::time_exceeded: ++icmp_mib[IcmpMib::in_time_excds]; break;
    case IcmpType::parameter_problem: ++icmp_mib[IcmpMib::in_parm_probs]; break;
    case IcmpType::timestamp: ++icmp_mib[IcmpMib::in_timestamps]; break;
    case IcmpType::timestamp_reply: ++icmp_mib[IcmpMib::in_timestamp_reps]; break;
    default: break;
  }
}

void count_error_sent(IcmpType type) {
  switch (type) {
    case IcmpType::unreachable: ++icmp_mib[IcmpMib::out_dest_unreachs]; break;
    case IcmpType::source_quench: ++icmp_mib[IcmpMib::out_src_quenchs]; break;
    case IcmpType::time_exceeded: ++icmp_mib[IcmpMib::out_time_excds]; break;
    case IcmpType::parameter_problem: ++icmp_mib[IcmpMib::out_parm_probs]; break;
    default: break;
  }
  ++icmp_mib[IcmpMib::out_msgs];
}

bool is_traced(IcmpType type) {
  return icmp_settings.trace == IcmpTrace::all ||
         (icmp_settings.trace == IcmpTrace::without_quench && type != IcmpType::source_quench);
}

void trace_error(uint32_t reporter, const icmp_header& error, const ip_header& quoted) {
  sock_put_string(main_process().output,
                  strprintf("ICMP from %s: dest %s %s  %s\n", format_address(reporter).c_str(),
                            format_address(quoted.dest).c_str(), icmp_type_name(error.type).c_str(),
                            icmp_code_name(error.type, error.code).c_str()));
}

void take_error(const ip_header& ip, const icmp_header& error, Packet data) {
  const auto quoted = decode_ip_header(data);
  if (!quoted) {
    ++icmp_mib[IcmpMib::in_errors];
    return;
  }
  if (is_traced(error.type)) trace_error(ip.source, error, *quoted);
  report_icmp_error(error, *quoted, data);
}

void answer_echo(const ip_header& ip, icmp_header echo, Packet data) {
  echo.type = IcmpType::echo_reply;
  encode_icmp_header(echo, data);
  ++icmp_mib[IcmpMib::out_echo_reps];
  ip_transmit(ip.dest, ip.source, ip_protocol::icmp, ip.tos, 0, std::move(data));
}

/// Errors about errors could go back and forth for ever.
bool deserves_error(const ip_header& ip, const Packet& data) {
  if (ip.protocol != ip_protocol::icmp) return true;
  const auto type = peek_icmp_type(data);
  return type && icmp_is_query(*type);
}

}  // namespace

void handle_icmp_message(iface*, const ip_header& ip, Packet message, bool broadcast) {
  ++icmp_mib[IcmpMib::in_msgs];
  const bool acceptable = !broadcast && compute_internet_checksum(nullptr, message) == 0;
  const auto header = decode_icmp_header(message);
  if (!acceptable || !header) {
    ++icmp_mib[IcmpMib::in_errors];
    return;
  }

  count_received(header->type);
  switch (header->type) {
    case IcmpType::unreachable:
    case IcmpType::source_quench:
    case IcmpType::time_exceeded: take_error(ip, *header, std::move(message)); break;
    case IcmpType::echo_request: answer_echo(ip, *header, std::move(message)); break;
    case IcmpType::echo_reply: report_echo_reply(ip.source, *header, message); break;
    default: break;
  }
}

int send_icmp_error(const ip_header& ip, const Packet& data, const icmp_header& error) {
  if (!deserves_error(ip, data)) return -1;

  // Built from headers alone, which cannot fail, since a quench is sent just when memory is short.
  Packet message;
  buf_peek(data, buf_push_header(message, std::min(data.length(), quoted_data_length)));
  encode_ip_header(ip, message);
  encode_icmp_header(error, message);
  count_error_sent(error.type);
  return ip_transmit(0, ip.source, ip_protocol::icmp, ip.tos, 0, std::move(message));
}

}  // namespace zorv
