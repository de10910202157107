#pragma once

#include <cstdint>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"

/// AX.25 over IP: interfaces of type AX25 whose channel is a partner host on the internet side. Each
/// frame goes whole, as the AX.25 layer built it, in one IP datagram of protocol 93, followed by its
/// HDLC frame check sequence, low byte first.
namespace mirt {

struct iface;

namespace ip_protocol {
constexpr uint8_t ax25_in_ip = 93;
}

/// The partners, by the interfaces' device numbers; 0 is a free slot.
constexpr int axip_slot_count = 10;
extern uint32_t axip_slot[axip_slot_count];

/// The CRC of ISO 3309 HDLC and X.25 over the bytes: 0x906E for "123456789".
uint16_t axip_fcs(Bytes bytes);

/// `attach axip <label> <mtu> <remote_host>`. May wait, for the name.
int attach_axip_command(Args argv);

/// The raw output of an AXIP interface: the frame and its check sequence to the partner. The result of
/// `ip_transmit`, or -1.
int axip_send(iface& via, Packet frame);

/// Protocol 93's input: a frame from a partner, whose check sequence holds, goes to AX.25; anything else
/// is dropped without a word.
void axip_receive(iface* from, const ip_header& ip, Packet data, bool broadcast);

/// The stop routine: the slot is free again.
int axip_stop(iface& interface);

/// 1 when the address is the own call of any AX.25 interface, else 0.
int axip_is_own_call(const uint8_t* address);

}  // namespace mirt
