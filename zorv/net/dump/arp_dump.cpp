#include "zorv/kernel/text/text.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/arp_packet.h"

namespace zorv {
namespace {

std::string operation_text(ArpOperation operation) {
  switch (operation) {
    case ArpOperation::request: return " op REQUEST";
    case ArpOperation::reply: return " op REPLY";
    case ArpOperation::reverse_request: return " op REVERSE REQUEST";
    case ArpOperation::reverse_reply: return " op REVERSE REPLY";
  }
  return strprintf(" op %u", static_cast<unsigned>(operation));
}

}  // namespace

std::string arp_dump(Packet& packet) {
  std::string text = strprintf("ARP: len %zu", packet.length());
  const auto arp = decode_arp_packet(packet);
  if (!arp) return text + " bad packet\n";

  const arp_hardware_type* link = find_arp_hardware_type(arp->hardware);
  const bool is_ip = link && arp->protocol == link->ip_type;
  const size_t address_length = arp->sender_link.length();

  text += " hwtype " + arp_hardware_name(arp->hardware);
  if (!link || address_length != link->address_length) text += strprintf(" hwlen %zu", address_length);
  text += is_ip ? " prot IP" : strprintf(" prot 0x%x prlen %u", arp->protocol, arp_ip_address_length);
  text += operation_text(arp->operation) + '\n';

  const auto station_line = [&](std::string line, uint32_t ip_address, Bytes link_address) {
    if (is_ip) line += " IPaddr " + format_address(ip_address);
    if (link) line += " hwaddr " + link->format_address(link_address);
    return line + '\n';
  };
  return text + station_line("sender", arp->sender_ip, arp->sender_link) +
         station_line("target", arp->target_ip, arp->target_link);
}

}  // namespace zorv
