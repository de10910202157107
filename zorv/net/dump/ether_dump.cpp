#include "zorv/kernel/text/text.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/ethernet/ether_header.h"

namespace zorv {

std::string ether_dump(Packet& frame) {
  const size_t length = frame.length();
  const auto ether = ether_header_decode(frame);
  if (!ether) return "Ether: bad header\n";

  const std::string text =
      strprintf("Ether: len %zu %s->%s", length, ether_format_addr(ether->source).c_str(),
                ether_format_addr(ether->destination).c_str());
  switch (ether->type) {
    case ether_type::ip: return text + " type IP\n" + ip_dump(frame);
    case ether_type::arp: return text + " type ARP\n" + arp_dump(frame);
    case ether_type::rarp: return text + " type REVARP\n" + arp_dump(frame);
    default: return text + strprintf(" type 0x%x\n", ether->type);
  }
}

bool ether_is_for_us(const iface&, const Packet& frame) {
  EtherAddress destination{};
  buf_peek(frame, destination);
  return !ether_is_group(destination);
}

}  // namespace zorv
