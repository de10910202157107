#include "mirt/kernel/iface/iface.h"

#include <cctype>
#include <memory>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/links.h"

// An upward call: "encap" sends through IP in IP.
#include "mirt/net/ip/ip.h"

namespace mirt {
namespace {

constexpr uint32_t all_ones = 0xffffffff;
constexpr uint32_t loopback_address = 0x7f000001;
constexpr uint16_t largest_mtu = 65535;

iface encap{
    .name = "encap",
    .type = &iface_types[0],
    .broadcast = all_ones,
    .netmask = all_ones,
    .send = encap_send,
    .mtu = largest_mtu,
};

iface loopback{
    .next = &encap,
    .name = "loopback",
    .type = &iface_types[0],
    .address = loopback_address,
    .broadcast = all_ones,
    .netmask = all_ones,
    .mtu = largest_mtu,
};

bool is_static(const iface& interface) { return &interface == &loopback || &interface == &encap; }

bool begins_nocase(std::string_view name, std::string_view text) {
  if (text.size() > name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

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

Owned<iface> iface_new() { return heap_new<iface>(); }

iface& iface_attach(Owned<iface> record) {
  iface& attached = *record.release();
  attached.number = next_iface_number++;
  attached.next = iface_list;
  iface_list = &attached;
  return attached;
}

int set_encapsulation(iface& interface, std::string_view type_name) {
  for (const iface_type* type = iface_types; type->name; ++type) {
    if (!begins_nocase(type->name, type_name)) continue;
    interface.type = type;
    interface.send = type->send;
    interface.output = type->output;
    interface.link_class = type->link_class;
    return 0;
  }
  return -1;
}

Bytes iface_link_address(const iface& interface) {
  if (!interface.type || interface.hardware_address.size() != interface.type->address_length) return {};
  return interface.hardware_address;
}

int iface_detach(iface& interface) {
  if (is_static(interface)) return -1;
  // Nothing else runs until the record is gone, so no one can find it half taken apart.
  const NoWait no_wait;
  run_iface_detach_hooks(interface);
  for (iface* each = iface_list; each; each = each->next) {
    if (each->forward == &interface) each->forward = nullptr;
  }
  if (interface.stop) interface.stop(interface);
  for (process_record* driver : {interface.receive_process.get(), interface.transmit_process.get(),
                                 interface.supervisor_process.get()}) {
    if (driver && driver != current_process) proc_kill(driver);
  }
  drop_received(interface);

  for (iface** link = &iface_list; *link; link = &(*link)->next) {
    if (*link != &interface) continue;
    *link = interface.next;
    break;
  }
  std::destroy_at(&interface);
  heap_free(&interface);
  return 0;
}

void iface_detach_all() {
  // Detaching one can take others with it, as the ports of a line go with the line.
  for (Weak<iface> each = iface_list; each;) {
    const Weak<iface> next = each->next;
    iface_detach(*each);
    each = next;
  }
}

int netmask_bit_count(uint32_t mask) {
  int bits = 0;
  for (; bits < 32 && (mask & 0x80000000u >> bits); ++bits) {
  }
  return bits;
}

int iface_discard_output(iface&, Packet) { return 0; }

}  // namespace mirt
