#include "mirt/net/arp/arp.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ethernet/ether_header.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/ip/ip.h"

namespace mirt {

namespace {

constexpr uint32_t valid_lifetime_ms = 900'000;
constexpr size_t fixed_length = 8;

}  // namespace

const arp_hardware_row arp_hardware_types[arp_hardware::largest + 1] = {
    {},
    {.address_length = ether_address_length,
     .ip_type = 0x0800,
     .arp_type = 0x0806,
     .pending_seconds = 1,
     .broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     .format = ether_format_addr,
     .parse = ether_parse_addr},
    {},
    {.address_length = ax25_address_length,
     .ip_type = 0xCC,
     .arp_type = 0xCD,
     .pending_seconds = 45,
     .broadcast = ax25_addr_constant("QST   "),
     .format = ax25_addr_to_text,
     .parse = ax25_text_to_addr},
    {},
    {},
    {},
    {},
    {},
};

const char* const arp_hardware_names[arp_hardware::largest + 1] = {
    "NET/ROM", "10 Mb Ethernet", "3 Mb Ethernet", "AX.25", "Pronet", "Chaos", "", "Arcnet", "Appletalk"};

std::array<arp_entry*, arp_chains> arp_table{};
ArpCounters arp_counters;

namespace {

bool resolvable(uint16_t type) { return type <= arp_hardware::largest && arp_hardware_types[type].format; }

Bytes broadcast_of(const arp_hardware_row& row) { return Bytes(row.broadcast).first(row.address_length); }

/// AX.25 addresses are compared by callsign and SSID, whatever their other bits say.
bool same_address(uint16_t type, Bytes a, Bytes b) {
  if (a.size() != b.size()) return false;
  if (type == arp_hardware::ax25 && a.size() == ax25_address_length)
    return ax25_addr_equal(a.data(), b.data());
  return std::equal(a.begin(), a.end(), b.begin());
}

bool is_permanent(const arp_entry& entry) {
  return entry.timer.duration == 0 && entry.state == arp_state::valid;
}

/// The hardware type that the link resolves with, or none.
std::optional<uint16_t> link_hardware_type(const iface& link) {
  switch (link.link_class) {
    case LinkClass::ethernet: return arp_hardware::ethernet;
    case LinkClass::ax25:
    case LinkClass::kiss: return arp_hardware::ax25;
    default: return std::nullopt;
  }
}

/// A new entry for the address, at the head of its hash chain, that its timer removes; null when the heap
/// has no room.
arp_entry* new_entry(uint32_t address, uint16_t type) {
  Owned<arp_entry> made = heap_new<arp_entry>();
  if (!made) return nullptr;
  made->ip_address = address;
  made->hardware_type = type;
  made->hardware_address.assign(arp_hardware_types[type].address_length, 0);
  made->timer.function = std::bind_front(remove_arp_entry, std::ref(*made));
  arp_entry*& head = arp_table[static_cast<size_t>(addr_hash7(address))];
  made->next = head;
  if (head) head->prev = made.get();
  head = made.release();
  return head;
}

/// The work of `add_arp_entry` that never waits: datagrams that waited are moved to `ready`.
arp_entry* update_entry(uint32_t address, uint16_t type, Bytes hardware, bool published, uint16_t mode,
                        PacketQueue& ready) {
  if (!resolvable(type)) return nullptr;
  const arp_hardware_row& row = arp_hardware_types[type];
  arp_entry* entry = find_arp_entry(type, address);
  if (!entry) entry = new_entry(address, type);
  if (!entry) return nullptr;
  entry->mode = type == arp_hardware::ax25 ? mode : arp_mode::datagram;
  if (!hardware.empty()) {
    entry->state = arp_state::valid;
    timer_set_ms(entry->timer, valid_lifetime_ms);
    const size_t length = std::min(hardware.size(), entry->hardware_address.size());
    std::copy_n(hardware.begin(), length, entry->hardware_address.begin());
    if (type == arp_hardware::ax25 && entry->hardware_address.size() == ax25_address_length)
      ax25_addr_set_last(entry->hardware_address.data(), true);
    if (published) entry->published = true;
    while (Packet datagram = buf_dequeue(entry->pending)) buf_enqueue(ready, std::move(datagram));
  } else {
    entry->state = arp_state::pending;
    timer_set_ms(entry->timer, seconds_to_ms(row.pending_seconds));
  }
  timer_start(entry->timer);
  return entry;
}

/// Routes again what waited for an answer. May yield.
void route_ready(PacketQueue& ready) {
  while (Packet datagram = buf_dequeue(ready))
    handle_ip_datagram(nullptr, nullptr, std::move(datagram), false);
}

/// An answer, or a request, out through the interface (or the one that it forwards to).
void send_arp(iface& via, const arp_hardware_row& row, Bytes destination, uint16_t protocol,
              arp_packet packet) {
  iface& out = via.forward ? *via.forward : via;
  const Bytes address = iface_link_address(out);
  if (!out.output || address.size() != row.address_length) return;
  const std::vector<uint8_t> own(address.begin(), address.end());
  out.output(out, destination, own, protocol, encode_arp_packet(packet));
}

}  // namespace

Packet encode_arp_packet(const arp_packet& packet) {
  const size_t hardware_length = packet.hardware_length;
  Packet out = buf_alloc_wait(fixed_length + 2 * (hardware_length + ip_address_length), 64);
  const MutableBytes room = out.room();
  uint8_t* at = room.data();
  at = put_be16(at, packet.hardware_type);
  at = put_be16(at, packet.protocol_type);
  *at++ = packet.hardware_length;
  *at++ = ip_address_length;
  at = put_be16(at, packet.opcode);
  auto put_hardware = [&at, hardware_length](const std::vector<uint8_t>& address) {
    for (size_t i = 0; i < hardware_length; ++i) *at++ = i < address.size() ? address[i] : 0;
  };
  put_hardware(packet.sender_hardware);
  at = put_be32(at, packet.sender_ip);
  put_hardware(packet.target_hardware);
  at = put_be32(at, packet.target_ip);
  out.commit(static_cast<size_t>(at - room.data()));
  return out;
}

std::optional<arp_packet> decode_arp_packet(Packet packet) {
  const auto fixed = buf_pull<fixed_length>(packet);
  if (!fixed) return std::nullopt;
  arp_packet decoded{.hardware_type = get_be16(fixed->data()),
                     .protocol_type = get_be16(fixed->data() + 2),
                     .hardware_length = (*fixed)[4],
                     .protocol_length = (*fixed)[5],
                     .opcode = get_be16(fixed->data() + 6)};
  if (packet.length() < 2 * (size_t{decoded.hardware_length} + decoded.protocol_length)) return std::nullopt;
  // A protocol address of another length than an IP address is passed over.
  const auto protocol_address = [&] {
    if (decoded.protocol_length == ip_address_length) return buf_pull_be32(packet);
    buf_discard(packet, decoded.protocol_length);
    return uint32_t{0};
  };
  decoded.sender_hardware.resize(decoded.hardware_length);
  buf_pull_bytes(packet, decoded.sender_hardware);
  decoded.sender_ip = protocol_address();
  decoded.target_hardware.resize(decoded.hardware_length);
  buf_pull_bytes(packet, decoded.target_hardware);
  decoded.target_ip = protocol_address();
  return decoded;
}

arp_entry* find_arp_entry(uint16_t hardware_type, uint32_t address) {
  for (arp_entry* entry = arp_table[static_cast<size_t>(addr_hash7(address))]; entry; entry = entry->next) {
    if (entry->ip_address == address && entry->hardware_type == hardware_type) return entry;
  }
  return nullptr;
}

void remove_arp_entry(arp_entry& entry) {
  timer_stop(entry.timer);
  if (entry.prev) {
    entry.prev->next = entry.next;
  } else {
    arp_table[static_cast<size_t>(addr_hash7(entry.ip_address))] = entry.next;
  }
  if (entry.next) entry.next->prev = entry.prev;
  std::destroy_at(&entry);
  heap_free(&entry);
}

arp_entry* add_arp_entry(uint32_t address, uint16_t hardware_type, Bytes hardware_address, bool published,
                         uint16_t mode) {
  PacketQueue ready;
  if (!update_entry(address, hardware_type, hardware_address, published, mode, ready)) return nullptr;
  route_ready(ready);
  return find_arp_entry(hardware_type, address);
}

std::vector<uint8_t> arp_resolve_address(iface& via, uint16_t hardware_type, uint32_t gateway,
                                         Packet& datagram) {
  arp_entry* entry = find_arp_entry(hardware_type, gateway);
  if (entry && entry->state == arp_state::valid) return entry->hardware_address;
  Packet taken = std::move(datagram);
  if (entry) {
    // One datagram waits for each address; the others are told to slow down.
    Packet data = buf_dup_range(taken);
    if (const auto header = decode_ip_header(data))
      send_icmp_error(*header, data, icmp_type::source_quench, 0);
    return {};
  }
  PacketQueue none;
  entry = update_entry(gateway, hardware_type, {}, false, 0, none);
  if (!entry) return {};
  buf_enqueue(entry->pending, std::move(taken));
  send_arp_request(via, hardware_type, gateway);
  return {};
}

void send_arp_request(iface& via, uint16_t hardware_type, uint32_t target) {
  if (!via.output || !resolvable(hardware_type)) return;
  const arp_hardware_row& row = arp_hardware_types[hardware_type];
  const Bytes address = iface_link_address(via);
  if (address.size() != row.address_length) return;
  const std::vector<uint8_t> own(address.begin(), address.end());
  const arp_packet request{.hardware_type = hardware_type,
                           .protocol_type = row.ip_type,
                           .hardware_length = static_cast<uint8_t>(row.address_length),
                           .protocol_length = ip_address_length,
                           .opcode = arp_opcode::request,
                           .sender_hardware = own,
                           .sender_ip = via.address,
                           .target_hardware = std::vector<uint8_t>(row.address_length, 0),
                           .target_ip = target};
  via.output(via, broadcast_of(row), own, row.arp_type, encode_arp_packet(request));
  ++arp_counters.requests_out;
}

void handle_arp_packet(iface& from, Packet packet) {
  ++arp_counters.received;
  if (packet.length() < fixed_length) {
    ++arp_counters.bad_length;
    return;
  }
  const auto link_type = link_hardware_type(from);
  std::array<uint8_t, 4> types;
  buf_peek(packet, types);
  const uint16_t type = get_be16(types.data());
  if (!link_type || type != *link_type || get_be16(types.data() + 2) != arp_hardware_types[type].ip_type) {
    ++arp_counters.bad_type;
    return;
  }
  const arp_hardware_row& row = arp_hardware_types[type];
  auto decoded = decode_arp_packet(std::move(packet));
  if (!decoded || decoded->hardware_length != row.address_length ||
      decoded->protocol_length != ip_address_length) {
    ++arp_counters.bad_length;
    return;
  }
  arp_packet& in = *decoded;
  if (in.sender_ip == 0 || in.target_ip == 0 || same_address(type, in.sender_hardware, broadcast_of(row))) {
    ++arp_counters.bogus_address;
    return;
  }

  PacketQueue ready;
  arp_entry* known = find_arp_entry(type, in.sender_ip);
  if (known && !is_permanent(*known)) update_entry(in.sender_ip, type, in.sender_hardware, false, 0, ready);

  std::vector<uint8_t> requester = in.sender_hardware;
  if (type == arp_hardware::ax25) ax25_addr_set_last(requester.data(), true);
  arp_packet answer{.hardware_type = type,
                    .protocol_type = row.ip_type,
                    .hardware_length = in.hardware_length,
                    .protocol_length = ip_address_length,
                    .opcode = arp_opcode::reply,
                    .sender_hardware = from.hardware_address,
                    .sender_ip = in.target_ip,
                    .target_hardware = requester,
                    .target_ip = in.sender_ip};
  answer.sender_hardware.resize(row.address_length);

  const arp_entry* published = nullptr;
  if (find_iface_by_address(in.target_ip)) {
    // Each new sender would hold an entry for a quarter of an hour: while memory is scarce the node
    // answers it without learning it.
    if (!known && !heap_is_scarce()) update_entry(in.sender_ip, type, in.sender_hardware, false, 0, ready);
    if (in.opcode == arp_opcode::request) {
      send_arp(from, row, requester, row.arp_type, answer);
      ++arp_counters.requests_in;
    } else {
      ++arp_counters.replies;
    }
  } else if (in.opcode == arp_opcode::request && (published = find_arp_entry(type, in.target_ip)) &&
             published->published && published->state == arp_state::valid) {
    answer.sender_hardware = published->hardware_address;
    send_arp(from, row, requester, row.arp_type, answer);
    ++arp_counters.requests_in;
  } else if (in.opcode == arp_opcode::rarp_request) {
    for (const arp_entry* chain : arp_table) {
      for (const arp_entry* entry = chain; entry && !published; entry = entry->next) {
        if (same_address(type, entry->hardware_address, in.target_hardware)) published = entry;
      }
      if (published) break;
    }
    if (published && published->published) {
      answer.opcode = arp_opcode::rarp_reply;
      answer.sender_ip = from.address;
      answer.target_ip = published->ip_address;
      answer.target_hardware = in.target_hardware;
      send_arp(from, row, in.target_hardware, rarp_type, answer);
      ++arp_counters.requests_in;
    }
  }
  route_ready(ready);
}

}  // namespace mirt
