#include "mirt/net/icmp/icmp_error.h"

#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"

namespace mirt {

MibTable<IcmpMib, 26> icmp_mib{{{
    {"InMsgs"},          {"InErrors"},     {"InDestUnreachs"}, {"InTimeExcds"},      {"InParmProbs"},
    {"InSrcQuenchs"},    {"InRedirects"},  {"InEchos"},        {"InEchoReps"},       {"InTimestamps"},
    {"InTimestampReps"}, {"InAddrMasks"},  {"InAddrMaskReps"}, {"OutMsgs"},          {"OutErrors"},
    {"OutDestUnreachs"}, {"OutTimeExcds"}, {"OutParmProbs"},   {"OutSrcQuenchs"},    {"OutRedirects"},
    {"OutEchos"},        {"OutEchoReps"},  {"OutTimestamps"},  {"OutTimestampReps"}, {"OutAddrMasks"},
    {"OutAddrMaskReps"},
}}};

namespace {

constexpr size_t quoted_data = 8;

/// An error about an error could answer another for ever.
bool may_answer(const ip_header& offending, const Packet& data) {
  if (offending.protocol != ip_protocol::icmp) return true;
  uint8_t type = 0;
  if (buf_peek(data, {&type, 1}) < 1) return false;
  using namespace icmp_type;
  return type == echo_reply || type == echo_request || (type >= timestamp && type <= info_reply);
}

void count_sent(uint8_t type) {
  switch (type) {
    case icmp_type::echo_reply: ++icmp_mib[IcmpMib::out_echo_reps]; break;
    case icmp_type::unreachable: ++icmp_mib[IcmpMib::out_dest_unreachs]; break;
    case icmp_type::source_quench: ++icmp_mib[IcmpMib::out_src_quenchs]; break;
    case icmp_type::redirect: ++icmp_mib[IcmpMib::out_redirects]; break;
    case icmp_type::echo_request: ++icmp_mib[IcmpMib::out_echos]; break;
    case icmp_type::time_exceeded: ++icmp_mib[IcmpMib::out_time_excds]; break;
    case icmp_type::parameter_problem: ++icmp_mib[IcmpMib::out_parm_probs]; break;
    case icmp_type::timestamp: ++icmp_mib[IcmpMib::out_timestamps]; break;
    case icmp_type::timestamp_reply: ++icmp_mib[IcmpMib::out_timestamp_reps]; break;
    case icmp_type::address_mask: ++icmp_mib[IcmpMib::out_addr_masks]; break;
    case icmp_type::address_mask_reply: ++icmp_mib[IcmpMib::out_addr_mask_reps]; break;
    default: break;
  }
  ++icmp_mib[IcmpMib::out_msgs];
}

icmp_header header_for(uint8_t type, uint8_t code, uint32_t extra) {
  icmp_header header{.type = type, .code = code};
  switch (type) {
    case icmp_type::unreachable: header.mtu = static_cast<uint16_t>(extra); break;
    case icmp_type::redirect: header.gateway = extra; break;
    case icmp_type::parameter_problem: header.pointer = static_cast<uint8_t>(extra); break;
    default:
      header.id = static_cast<uint16_t>(extra >> 16);
      header.sequence = static_cast<uint16_t>(extra);
      break;
  }
  return header;
}

}  // namespace

int send_icmp_error(const ip_header& offending, const Packet& data, uint8_t type, uint8_t code,
                    uint32_t extra) {
  if (!may_answer(offending, data)) return -1;
  Packet message = buf_copy(data, quoted_data);
  if (!message && !data.empty()) {
    ++icmp_mib[IcmpMib::out_errors];
    return -1;
  }
  const size_t taken = message.length();
  encode_ip_header(offending, message);
  count_sent(type);
  encode_icmp_header(header_for(type, code, extra), message);
  const auto length = static_cast<uint16_t>(icmp_header_length + offending.header_length() + taken);
  return ip_transmit(local_address_towards(offending.source), offending.source, ip_protocol::icmp,
                     offending.tos, 0, std::move(message), length);
}

}  // namespace mirt
