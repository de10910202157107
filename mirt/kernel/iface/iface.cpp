#include "mirt/kernel/iface/iface.h"

// An upward call: "encap" sends through IP in IP.
#include "mirt/net/ip/ip.h"

namespace mirt {
namespace {

constexpr uint32_t all_ones = 0xffffffff;
constexpr uint32_t loopback_address = 0x7f000001;
constexpr uint16_t largest_mtu = 65535;

iface encap{
    .name = "encap",
    .broadcast = all_ones,
    .netmask = all_ones,
    .send = encap_send,
    .mtu = largest_mtu,
};

iface loopback{
    .next = &encap,
    .name = "loopback",
    .address = loopback_address,
    .broadcast = all_ones,
    .netmask = all_ones,
    .mtu = largest_mtu,
};

}  // namespace

iface* iface_list = &loopback;
uint16_t next_iface_number = 0;

iface& loopback_iface() { return loopback; }
iface& encap_iface() { return encap; }

iface* find_iface_by_name(std::string_view name) {
  for (iface* each = iface_list; each; each = each->next) {
    if (each->name == name) return each;
  }
  return nullptr;
}

iface* find_iface_by_address(uint32_t address) {
  for (iface* each = iface_list; each; each = each->next) {
    if (each->address == address) return each;
  }
  return nullptr;
}

}  // namespace mirt
