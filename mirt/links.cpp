// The program's link classes: what the network process calls in the protocols.

#include "mirt/kernel/iface/received.h"

namespace mirt {

void link_input(const received_packet_header&, Packet) {
  // A packet of a class that no protocol takes in is freed here.
}

}  // namespace mirt
