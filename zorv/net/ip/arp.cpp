#include "zorv/net/ip/arp.h"

#include "zorv/net/ax25/callsign.h"
#include "zorv/net/ip/arp_table.h"
#include "zorv/net/ip/icmp.h"

namespace zorv {

ArpSettings arp_settings;
ArpCounters arp_counters;

namespace {

LinkAddress own_link_address(const iface& via, const arp_hardware_type& type) {
  return LinkAddress(type.address_length, via.hwaddr);
}

/// Counts it in `counter` when it has gone to the link. May yield.
void send_arp_packet(iface& via, const LinkAddress& to, uint16_t link_type, const arp_packet& arp,
                     uint16_t& counter) {
  Packet packet = encode_arp_packet(arp);
  if (!packet || !via.output) return;
  ++counter;
  via.output(via, to, LinkAddress(to.length(), via.hwaddr), link_type, std::move(packet));
}

void refuse_with_quench(Packet datagram) {
  if (const auto ip = decode_ip_header(datagram)) send_icmp_error(*ip, datagram, {IcmpType::source_quench});
}

/// The counter of what is wrong with the packet, or null.
uint16_t* fault_of(const std::optional<arp_packet>& arp, ArpHardware link) {
  if (!arp) return &arp_counters.bad_length;
  const arp_hardware_type* type = find_arp_hardware_type(arp->hardware);
  if (arp->hardware != link || !type || arp->protocol != type->ip_type) return &arp_counters.bad_type;
  if (arp->sender_link.length() != type->address_length) return &arp_counters.bad_length;
  if (arp->sender_ip == 0 || arp->target_ip == 0 ||
      arp->sender_link == LinkAddress(type->address_length, type->broadcast)) {
    return &arp_counters.bogus_address;
  }
  return nullptr;
}

bool worth_learning(const iface& from, const arp_packet& arp, bool for_us) {
  if (const arp_entry* known = find_arp_entry(arp.hardware, arp.sender_ip, from)) {
    return known->state != ArpState::permanent;
  }
  // Every new sender would hold an entry for a quarter of an hour.
  if (heap_is_tight()) return false;
  return for_us ||
         ((from.flags & iface_flag::arp_eavesdrop) && arp.operation != ArpOperation::reverse_request);
}

/// May yield.
void learn_sender(iface& from, const arp_packet& arp) {
  arp_entry* entry = add_arp_entry(arp.hardware, arp.sender_ip, from);
  if (entry) complete_arp_entry(*entry, arp.sender_link, ArpState::learnt);
}

void send_answer(iface& from, const LinkAddress& to, uint16_t link_type, const arp_packet& answer) {
  send_arp_packet(from.forward ? *from.forward : from, to, link_type, answer, arp_counters.requests_answered);
}

/// Says that the address asked for is at `found`.
void answer_request(iface& from, const arp_packet& request, const LinkAddress& found) {
  LinkAddress asker = request.sender_link;
  if (request.hardware == ArpHardware::ax25) asker.bytes()[ssid_index] |= ssid_bits::last_address;
  const arp_packet reply{.hardware = request.hardware,
                         .protocol = request.protocol,
                         .operation = ArpOperation::reply,
                         .sender_link = found,
                         .sender_ip = request.target_ip,
                         .target_link = asker,
                         .target_ip = request.sender_ip};
  send_answer(from, asker, find_arp_hardware_type(request.hardware)->arp_type, reply);
}

void answer_reverse_request(iface& from, const arp_packet& request, const arp_hardware_type& type) {
  for (const arp_entry* entry : arp_entry_list()) {
    if (!entry->published || entry->link_address != request.target_link) continue;
    arp_packet reply = request;
    reply.operation = ArpOperation::reverse_reply;
    reply.sender_link = own_link_address(from, type);
    reply.sender_ip = from.addr;
    reply.target_ip = entry->ip_address;
    send_answer(from, request.sender_link, type.rarp_type, reply);
    return;
  }
}

void answer(iface& from, const arp_packet& arp, bool for_us) {
  const arp_hardware_type& type = *find_arp_hardware_type(arp.hardware);
  const bool is_request = arp.operation == ArpOperation::request;
  if (for_us && is_request) {
    answer_request(from, arp, own_link_address(from, type));
  } else if (for_us) {
    ++arp_counters.replies_received;
  } else if (is_request) {
    const arp_entry* entry = find_arp_entry(arp.hardware, arp.target_ip, from);
    if (entry && entry->published) answer_request(from, arp, entry->link_address);
  } else if (arp.operation == ArpOperation::reverse_request) {
    answer_reverse_request(from, arp, type);
  }
}

}  // namespace

void send_arp_request(const arp_entry& entry) {
  const arp_hardware_type& type = *find_arp_hardware_type(entry.hardware);
  const arp_packet request{.hardware = entry.hardware,
                           .protocol = type.ip_type,
                           .operation = ArpOperation::request,
                           .sender_link = own_link_address(*entry.via, type),
                           .sender_ip = entry.via->addr,
                           .target_link = LinkAddress(type.address_length),
                           .target_ip = entry.ip_address};
  const LinkAddress to = entry.state == ArpState::pending ? LinkAddress(type.address_length, type.broadcast)
                                                          : entry.link_address;
  send_arp_packet(*entry.via, to, type.arp_type, request, arp_counters.requests_sent);
}

std::optional<LinkAddress> arp_resolve_address(iface& via, ArpHardware hardware, uint32_t next_hop,
                                               Packet& datagram) {
  arp_entry* entry = add_arp_entry(hardware, next_hop, via);
  if (entry && entry->state != ArpState::pending) return entry->link_address;

  Packet waiting = std::move(datagram);
  if (!entry) return std::nullopt;
  if (entry->pending.empty()) {
    entry->pending.push_back(std::move(waiting));
    send_arp_request(*entry);
  } else if (std::ssize(entry->pending) > arp_settings.maxq) {
    refuse_with_quench(std::move(waiting));
  } else {
    entry->pending.push_back(std::move(waiting));
  }
  return std::nullopt;
}

void handle_arp_packet(iface& from, ArpHardware link, Packet packet) {
  ++arp_counters.received;
  const auto arp = decode_arp_packet(packet);
  if (uint16_t* counter = fault_of(arp, link)) {
    ++*counter;
    return;
  }

  const Weak<iface> still_attached = &from;
  const bool for_us = find_iface_by_address(arp->target_ip) != nullptr;
  if (worth_learning(from, *arp, for_us)) learn_sender(from, *arp);
  if (still_attached) answer(from, *arp, for_us);
}

}  // namespace zorv
