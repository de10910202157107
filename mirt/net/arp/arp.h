#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/timer.h"

/// Address resolution (RFC 826, and the answers of RFC 903) for the links that need it: Ethernet and
/// AX.25.
namespace mirt {

struct iface;

namespace arp_hardware {
constexpr uint16_t netrom = 0;
constexpr uint16_t ethernet = 1;
constexpr uint16_t ax25 = 3;
constexpr uint16_t arcnet = 7;
constexpr uint16_t appletalk = 8;
constexpr uint16_t largest = 8;
}  // namespace arp_hardware

/// How IP goes to an AX.25 neighbour: as UI frames, over a connected link, or over a link with the text
/// protocol id.
namespace arp_mode {
constexpr uint16_t datagram = 0;
constexpr uint16_t circuit = 1;
constexpr uint16_t ipcam = 2;
}  // namespace arp_mode

namespace arp_opcode {
constexpr uint16_t request = 1;
constexpr uint16_t reply = 2;
constexpr uint16_t rarp_request = 3;
constexpr uint16_t rarp_reply = 4;
}  // namespace arp_opcode

/// A row by hardware type; one without routines is a type that the node does not resolve.
struct arp_hardware_row {
  uint16_t address_length = 0;
  uint16_t ip_type = 0;   ///< the link's protocol number of IP
  uint16_t arp_type = 0;  ///< and of ARP
  uint16_t pending_seconds = 0;
  std::array<uint8_t, 7> broadcast{};
  std::string (*format)(Bytes address) = nullptr;
  int (*parse)(MutableBytes address, std::string_view text) = nullptr;
};
extern const arp_hardware_row arp_hardware_types[arp_hardware::largest + 1];
extern const char* const arp_hardware_names[arp_hardware::largest + 1];

/// The link's protocol number of RARP, on Ethernet.
constexpr uint16_t rarp_type = 0x8035;

namespace arp_state {
constexpr uint8_t pending = 0;
constexpr uint8_t valid = 1;
}  // namespace arp_state

struct arp_entry {
  arp_entry* next = nullptr;
  arp_entry* prev = nullptr;
  timer_record timer;  ///< off for an entry made by command: a permanent one
  PacketQueue pending;
  uint32_t ip_address = 0;
  uint16_t hardware_type = 0;
  uint16_t mode = arp_mode::datagram;  ///< of AX.25 entries, one of `arp_mode`
  uint8_t state = arp_state::pending;
  bool published = false;
  std::vector<uint8_t> hardware_address;  ///< the type's length
};

constexpr size_t arp_chains = 7;
extern std::array<arp_entry*, arp_chains> arp_table;

struct ArpCounters {
  uint16_t received = 0;
  uint16_t bad_type = 0;
  uint16_t bad_length = 0;
  uint16_t bogus_address = 0;
  uint16_t requests_in = 0;
  uint16_t replies = 0;
  uint16_t requests_out = 0;
};
extern ArpCounters arp_counters;

/// The protocol address length of IP, the one protocol that the node resolves.
constexpr uint8_t ip_address_length = 4;

/// `arp_packet` decoded, in host order.
struct arp_packet {
  uint16_t hardware_type = 0;
  uint16_t protocol_type = 0;
  uint8_t hardware_length = 0;
  uint8_t protocol_length = 0;
  uint16_t opcode = 0;
  std::vector<uint8_t> sender_hardware;
  uint32_t sender_ip = 0;
  std::vector<uint8_t> target_hardware;
  uint32_t target_ip = 0;
};

/// The packet on the wire: 16 bytes and the two hardware addresses. May wait for memory.
Packet encode_arp_packet(const arp_packet& packet);

/// Nothing when the packet is cut short of what its lengths say. The IP addresses are 0 when the
/// protocol address length is not IP's.
std::optional<arp_packet> decode_arp_packet(Packet packet);

/// The next hop's hardware address, copied; empty when the datagram has been taken, to wait for an
/// answer or refused. Never waits.
std::vector<uint8_t> arp_resolve_address(iface& via, uint16_t hardware_type, uint32_t gateway,
                                         Packet& datagram);

/// ARP input from the links. May yield, when datagrams that waited are routed.
void handle_arp_packet(iface& from, Packet packet);

/// Valid with an address, else pending. Null for a type that the node does not resolve. Datagrams that
/// waited for it are routed again, so it may yield: the entry is found again then, and may be gone.
arp_entry* add_arp_entry(uint32_t ip_address, uint16_t hardware_type, Bytes hardware_address, bool published,
                         uint16_t mode);
arp_entry* find_arp_entry(uint16_t hardware_type, uint32_t ip_address);
void remove_arp_entry(arp_entry& entry);

/// When the interface has an output routine.
void send_arp_request(iface& via, uint16_t hardware_type, uint32_t target);

/// The table and counters, as `arp` shows them.
std::string arp_show_table();

int arp_command(Args argv);

}  // namespace mirt
