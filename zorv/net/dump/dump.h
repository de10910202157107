#pragma once

#include <string>

#include "zorv/kernel/iface/iface.h"

/// Frames as the trace shows them. A dumper takes its header, and those inside it, off the packet and
/// returns whole lines. A header that is cut short ends the dump. They may wait, as `format_address` does.
namespace zorv {

enum class IpCheck { checksum, none };

std::string ether_dump(Packet& frame);
std::string kiss_dump(Packet& frame);
std::string arp_dump(Packet& packet);

/// These two can carry each other. `depth` counts the IP headers around the packet.
std::string ax25_dump(Packet& frame, int depth = 0);
std::string ip_dump(Packet& datagram, IpCheck check = IpCheck::checksum, int depth = 0);

/// The address tests of `trace -broadcast`.
bool ether_is_for_us(const iface& via, const Packet& frame);
bool ax25_is_for_us(const iface& via, const Packet& frame);
bool kiss_is_for_us(const iface& via, const Packet& frame);

}  // namespace zorv
