#include <array>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ip/address.h"

namespace mirt {
namespace {

/// What every ARP packet has before its addresses; the dump reads it off even when the addresses are
/// cut short, and leaves whatever follows the packet to the ASCII dump.
constexpr size_t fixed_length = 8;
constexpr std::array<const char*, 5> operation_names{"", "REQUEST", "REPLY", "REVERSE REQUEST",
                                                     "REVERSE REPLY"};

/// The hardware type by name when it has one, and its address length when it is not the usual.
std::string hardware_text(const arp_packet& fields, const arp_hardware_row* row, bool known) {
  const char* name =
      fields.hardware_type <= arp_hardware::largest ? arp_hardware_names[fields.hardware_type] : "";
  std::string text = *name ? std::string(name) : strprintf("%u", fields.hardware_type);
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
  const auto fields = decode_arp_packet(buf_copy(packet));
  if (!fields) {
    if (length >= fixed_length) buf_discard(packet, fixed_length);
    out.print("ARP: bad packet\n");
    return;
  }
  buf_discard(packet, fixed_length + 2 * (fields->hardware_length + fields->protocol_length));
  const arp_hardware_row* row =
      fields->hardware_type <= arp_hardware::largest ? &arp_hardware_types[fields->hardware_type] : nullptr;
  const bool known = row && row->format;
  const bool is_ip = row && fields->protocol_type == row->ip_type;
  std::string line =
      strprintf("ARP: len %d hwtype ", static_cast<int>(length)) + hardware_text(*fields, row, known);
  line += is_ip ? std::string(" prot IP op ")
                : strprintf(" prot 0x%x prlen %u op ", fields->protocol_type,
                            static_cast<unsigned>(fields->protocol_length));
  line += operation_text(fields->opcode);
  if (known) {
    line += "\n     HW: sender " + row->format(fields->sender_hardware);
    if (fields->opcode == arp_opcode::reply || fields->opcode == arp_opcode::rarp_reply)
      line += " target " + row->format(fields->target_hardware);
  }
  out.print(line + "\n");
  if (is_ip && fields->protocol_length == ip_address_length) {
    out.colour(trace_colour::light_green);
    out.print("     IP: sender " + format_address(fields->sender_ip));
    out.print(" target " + format_address(fields->target_ip) + "\n");
  }
}

}  // namespace mirt
