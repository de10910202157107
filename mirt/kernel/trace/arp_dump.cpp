#include <array>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/text.h"
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ip/address.h"

namespace mirt {
namespace {

constexpr size_t fixed_length = 8;
constexpr uint8_t ip_length = 4;
constexpr std::array<const char*, 5> operation_names{"", "REQUEST", "REPLY", "REVERSE REQUEST",
                                                     "REVERSE REPLY"};

/// The fields of the packet, its addresses of the lengths that it gives.
struct arp_fields {
  uint16_t type;
  uint16_t protocol;
  uint16_t opcode;
  size_t hardware_length;
  size_t protocol_length;
  std::vector<uint8_t> sender_hardware, sender_ip, target_hardware, target_ip;
};

std::optional<arp_fields> decode_arp_fields(Packet& packet) {
  const auto fixed = buf_pull<fixed_length>(packet);
  const size_t hardware_length = fixed ? (*fixed)[4] : 0;
  const size_t protocol_length = fixed ? (*fixed)[5] : 0;
  if (!fixed || packet.length() < 2 * (hardware_length + protocol_length)) return std::nullopt;
  arp_fields fields{get_be16(fixed->data()),
                    get_be16(fixed->data() + 2),
                    get_be16(fixed->data() + 6),
                    hardware_length,
                    protocol_length,
                    std::vector<uint8_t>(hardware_length),
                    std::vector<uint8_t>(protocol_length),
                    std::vector<uint8_t>(hardware_length),
                    std::vector<uint8_t>(protocol_length)};
  for (auto* field : {&fields.sender_hardware, &fields.sender_ip, &fields.target_hardware, &fields.target_ip})
    buf_pull_bytes(packet, *field);
  return fields;
}

/// The hardware type by name when it has one, and its address length when it is not the usual.
std::string hardware_text(const arp_fields& fields, const arp_hardware_row* row, bool known) {
  const char* name = fields.type <= arp_hardware::largest ? arp_hardware_names[fields.type] : "";
  std::string text = *name ? std::string(name) : strprintf("%u", fields.type);
  if (!known || fields.hardware_length != row->address_length)
    text += strprintf(" hwlen %u", static_cast<unsigned>(fields.hardware_length));
  return text;
}

std::string operation_text(uint16_t opcode) {
  return opcode != 0 && opcode < operation_names.size() ? std::string(operation_names[opcode])
                                                        : strprintf("%u", opcode);
}

}  // namespace

void arp_trace_dump(TraceOut& out, Packet& packet) {
  out.colour(trace_colour::light_cyan);
  const size_t length = packet.length();
  const auto fields = decode_arp_fields(packet);
  if (!fields) {
    out.print("ARP: bad packet\n");
    return;
  }
  const arp_hardware_row* row =
      fields->type <= arp_hardware::largest ? &arp_hardware_types[fields->type] : nullptr;
  const bool known = row && row->format;
  const bool is_ip = row && fields->protocol == row->ip_type;
  std::string line =
      strprintf("ARP: len %d hwtype ", static_cast<int>(length)) + hardware_text(*fields, row, known);
  line += is_ip ? std::string(" prot IP op ")
                : strprintf(" prot 0x%x prlen %u op ", fields->protocol,
                            static_cast<unsigned>(fields->protocol_length));
  line += operation_text(fields->opcode);
  if (known) {
    line += "\n     HW: sender " + row->format(fields->sender_hardware);
    if (fields->opcode == arp_opcode::reply || fields->opcode == arp_opcode::rarp_reply)
      line += " target " + row->format(fields->target_hardware);
  }
  out.print(line + "\n");
  if (is_ip && fields->protocol_length == ip_length) {
    out.colour(trace_colour::light_green);
    out.print("     IP: sender " + format_address(get_be32(fields->sender_ip.data())));
    out.print(" target " + format_address(get_be32(fields->target_ip.data())) + "\n");
  }
}

}  // namespace mirt
