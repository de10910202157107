#include "zorv/net/ip/arp_table.h"

#include <array>

#include "zorv/net/ip/ip.h"

namespace zorv {
namespace {

constexpr uint32_t learnt_lifetime_ms = 900'000;

std::array<std::vector<Owned<arp_entry>>, address_chains> chains;

void await_answer(arp_entry& entry) {
  timer_start_ms(entry.timer, find_arp_hardware_type(entry.hardware)->pending_ms);
}

void arp_timer_fired(arp_entry& entry) {
  if (entry.state != ArpState::learnt || !(entry.via->flags & iface_flag::arp_poll)) {
    remove_arp_entry(entry);
    return;
  }
  entry.state = ArpState::polled;
  await_answer(entry);
  send_arp_request(entry);
}

}  // namespace

arp_entry* find_arp_entry(ArpHardware hardware, uint32_t ip_address, const iface& via) {
  for (const auto& entry : chains[addr_hash7(ip_address)]) {
    if (entry->ip_address == ip_address && entry->hardware == hardware && entry->via == &via)
      return entry.get();
  }
  return nullptr;
}

arp_entry* add_arp_entry(ArpHardware hardware, uint32_t ip_address, iface& via) {
  if (arp_entry* known = find_arp_entry(hardware, ip_address, via)) return known;
  auto entry = heap_new<arp_entry>();
  if (!entry) return nullptr;
  entry->hardware = hardware;
  entry->ip_address = ip_address;
  entry->via = &via;
  entry->timer.function = [&expiring = *entry] { arp_timer_fired(expiring); };
  await_answer(*entry);
  auto& chain = chains[addr_hash7(ip_address)];
  return chain.insert(chain.begin(), std::move(entry))->get();
}

void complete_arp_entry(arp_entry& entry, const LinkAddress& link_address, ArpState state) {
  entry.link_address = link_address;
  entry.state = state;
  timer_start_ms(entry.timer, state == ArpState::permanent ? 0 : learnt_lifetime_ms);

  // Sending yields, so the datagrams leave the entry before the first of them goes.
  for (Packet& datagram : std::exchange(entry.pending, {}))
    handle_ip_datagram(nullptr, std::move(datagram), false);
}

void remove_arp_entry(const arp_entry& entry) {
  std::erase_if(chains[addr_hash7(entry.ip_address)],
                [unwanted = &entry](const auto& other) { return other.get() == unwanted; });
}

void remove_arp_entries_if(const std::function<bool(const arp_entry&)>& unwanted) {
  for (auto& chain : chains) std::erase_if(chain, [&](const auto& entry) { return unwanted(*entry); });
}

std::vector<const arp_entry*> arp_entry_list() {
  std::vector<const arp_entry*> entries;
  for (const auto& chain : chains) {
    for (const auto& entry : chain) entries.push_back(entry.get());
  }
  return entries;
}

}  // namespace zorv
