#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ip/arp_packet.h"

/// The ARP table. An entry can go during any wait; no call here waits unless it says so.
namespace zorv {

enum class ArpState {
  pending,    ///< asked for
  learnt,     ///< good for a quarter of an hour
  polled,     ///< that time is up, and the station has been asked again; still good meanwhile
  permanent,  ///< made by a command
};

struct arp_entry {
  ArpHardware hardware = ArpHardware::ethernet;  ///< one that has a row in `arp_hardware_types`
  uint32_t ip_address = 0;
  iface* via = nullptr;

  ArpState state = ArpState::pending;
  bool published = false;    ///< the node answers on the station's behalf
  LinkAddress link_address;  ///< unless pending
  PacketQueue pending;       ///< the datagrams that wait for it
  timer_record timer;
};

arp_entry* find_arp_entry(ArpHardware hardware, uint32_t ip_address, const iface& via);

/// That entry, or else a new pending one whose timer runs; null when memory is short.
arp_entry* add_arp_entry(ArpHardware hardware, uint32_t ip_address, iface& via);

/// Gives the entry its address, as `learnt` or `permanent`, and hands the datagrams that waited back to
/// the router. May yield.
void complete_arp_entry(arp_entry& entry, const LinkAddress& link_address, ArpState state);

void remove_arp_entry(const arp_entry& entry);
void remove_arp_entries_if(const std::function<bool(const arp_entry&)>& unwanted);

std::vector<const arp_entry*> arp_entry_list();

/// Asks for the entry's address: the station itself when it is known, else everybody. May yield.
void send_arp_request(const arp_entry& entry);

}  // namespace zorv
