#include "zorv/net/ip/icmp_header.h"

#include <algorithm>

#include "zorv/kernel/text/name_table.h"
#include "zorv/net/ip/ip_header.h"

namespace zorv {
namespace {

constexpr size_t checksum_at = 2;
constexpr size_t arguments_at = 4;

constexpr const char* type_names[] = {
    "Echo Reply",
    "",
    "",
    "Unreachable",
    "Source Quench",
    "Redirect",
    "",
    "",
    "Echo Request",
    "",
    "",
    "Time Exceeded",
    "Parameter Problem",
    "Timestamp",
    "Timestamp Reply",
    "Information Request",
    "Information Reply",
};
constexpr const char* unreachable_names[] = {
    "Network",
    "Host",
    "Protocol",
    "Port",
    "Fragmentation",
    "Source route",
    "Dest net unknown",
    "Dest host unknown",
    "Source host isolated",
    "Net prohibited",
    "Host prohibited",
    "Net TOS",
    "Host TOS",
    "Administratively Prohibited",
};
constexpr const char* redirect_names[] = {"Network", "Host", "TOS & Network"};
constexpr const char* time_exceeded_names[] = {"Time-to-live", "Fragment reassembly"};

bool carries_mtu(const icmp_header& header) {
  return header.type == IcmpType::unreachable && header.code == icmp_code::fragmentation_needed;
}

}  // namespace

bool icmp_is_query(IcmpType type) {
  return type == IcmpType::echo_reply || type == IcmpType::echo_request ||
         (type >= IcmpType::timestamp && type <= IcmpType::info_reply);
}

std::optional<IcmpType> peek_icmp_type(const Packet& message) {
  uint8_t type = 0;
  if (buf_peek(message, {&type, 1}) == 0) return std::nullopt;
  return IcmpType{type};
}

std::optional<icmp_header> decode_icmp_header(Packet& message) {
  const auto bytes = buf_pull<icmp_header_length>(message);
  if (!bytes) return std::nullopt;
  icmp_header header{IcmpType{(*bytes)[0]}, (*bytes)[1]};
  const uint8_t* arguments = &(*bytes)[arguments_at];
  if (icmp_is_query(header.type)) {
    header.id = get_be16(arguments);
    header.sequence = get_be16(arguments + 2);
  } else if (carries_mtu(header)) {
    header.mtu = get_be16(arguments + 2);
  } else if (header.type == IcmpType::parameter_problem) {
    header.pointer = *arguments;
  } else if (header.type == IcmpType::redirect) {
    header.gateway = get_be32(arguments);
  }
  return header;
}

void encode_icmp_header(const icmp_header& header, Packet& data) {
  const MutableBytes bytes = buf_push_header(data, icmp_header_length);
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes[0] = static_cast<uint8_t>(header.type);
  bytes[1] = header.code;
  uint8_t* arguments = &bytes[arguments_at];
  if (icmp_is_query(header.type)) {
    put_be16(put_be16(arguments, header.id), header.sequence);
  } else if (carries_mtu(header)) {
    put_be16(arguments + 2, header.mtu);
  } else if (header.type == IcmpType::parameter_problem) {
    *arguments = header.pointer;
  } else if (header.type == IcmpType::redirect) {
    put_be32(arguments, header.gateway);
  }
  put_be16(&bytes[checksum_at], compute_internet_checksum(nullptr, data));
}

std::string icmp_type_name(IcmpType type) { return name_or_number(type_names, static_cast<unsigned>(type)); }

std::string icmp_code_name(IcmpType type, uint8_t code) {
  switch (type) {
    case IcmpType::unreachable: return name_or_number(unreachable_names, code);
    case IcmpType::redirect: return name_or_number(redirect_names, code);
    case IcmpType::time_exceeded: return name_or_number(time_exceeded_names, code);
    default: return std::to_string(code);
  }
}

}  // namespace zorv
