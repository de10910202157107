#pragma once

#include <string>

#include "zorv/kernel/iface/iface.h"

/// PPP on a serial line (RFC 1661 and 1662), as the rest of the node sees it. It is not in zorvlite.
namespace zorv {

/// Begins and ends every frame.
constexpr uint8_t ppp_flag = 0x7e;

/// Gives a serial interface its link block, hooks and receive process. False when memory is short.
bool ppp_link_create(iface& owner);
void ppp_link_free(iface& owner);

/// The encapsulation's routines. Neither waits.
int ppp_send_ip(iface& via, Packet datagram, uint32_t gateway, uint8_t tos);
int ppp_send_protocol(iface& via, Bytes destination, Bytes source, uint16_t protocol, Packet packet);

/// Takes a frame whose check sequence was good. May yield.
void ppp_proc(iface* from, Packet frame);

std::string ppp_dump(Packet& frame);

}  // namespace zorv
