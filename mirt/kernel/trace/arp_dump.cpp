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

}  // namespace

void arp_trace_dump(TraceOut& out, Packet& packet) {
  out.colour(trace_colour::light_cyan);
  const size_t length = packet.length();
  const auto fixed = buf_pull<fixed_length>(packet);
  const size_t hardware_length = fixed ? (*fixed)[4] : 0;
  const size_t protocol_length = fixed ? (*fixed)[5] : 0;
  if (!fixed || packet.length() < 2 * (hardware_length + protocol_length)) {
    out.print("ARP: bad packet\n");
    return;
  }
  const uint16_t type = get_be16(fixed->data());
  const uint16_t protocol = get_be16(fixed->data() + 2);
  const uint16_t opcode = get_be16(fixed->data() + 6);
  std::vector<uint8_t> sender_hardware(hardware_length), sender_ip(protocol_length);
  std::vector<uint8_t> target_hardware(hardware_length), target_ip(protocol_length);
  for (std::vector<uint8_t>* field : {&sender_hardware, &sender_ip, &target_hardware, &target_ip})
    buf_pull_bytes(packet, *field);

  const arp_hardware_row* row = type <= arp_hardware::largest ? &arp_hardware_types[type] : nullptr;
  const bool known = row && row->format;
  const char* name = type <= arp_hardware::largest ? arp_hardware_names[type] : "";
  std::string line = strprintf("ARP: len %d hwtype ", static_cast<int>(length));
  line += *name ? std::string(name) : strprintf("%u", type);
  if (!known || hardware_length != row->address_length)
    line += strprintf(" hwlen %u", static_cast<unsigned>(hardware_length));
  const bool is_ip = row && protocol == row->ip_type;
  line += is_ip ? std::string(" prot IP op ")
                : strprintf(" prot 0x%x prlen %u op ", protocol, static_cast<unsigned>(protocol_length));
  line += opcode != 0 && opcode < operation_names.size() ? std::string(operation_names[opcode])
                                                         : strprintf("%u", opcode);
  if (known) {
    line += "\n     HW: sender " + row->format(sender_hardware);
    if (opcode == arp_opcode::reply || opcode == arp_opcode::rarp_reply)
      line += " target " + row->format(target_hardware);
  }
  out.print(line + "\n");
  if (is_ip && protocol_length == ip_length) {
    out.colour(trace_colour::light_green);
    out.print("     IP: sender " + format_address(get_be32(sender_ip.data())));
    out.print(" target " + format_address(get_be32(target_ip.data())) + "\n");
  }
}

}  // namespace mirt
