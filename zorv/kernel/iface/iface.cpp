#include "zorv/kernel/iface/iface.h"

#include <algorithm>
#include <bit>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/iface/links.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr uint32_t ax25_default_flags = iface_flag::beacon | iface_flag::mail_beacon | iface_flag::digipeat |
                                        iface_flag::ax25_heard | iface_flag::ip_heard;

std::vector<Owned<iface>> list_with_loopback() {
  const NoWait keep_running;
  auto loopback = heap_new_wait<iface>();
  loopback->name = "loopback";
  loopback->addr = 0x7f000001;
  loopback->broadcast = loopback->netmask = 0xffffffff;
  loopback->mtu = UINT16_MAX;
  set_encapsulation(*loopback, "None");
  std::vector<Owned<iface>> list;
  list.push_back(std::move(loopback));
  return list;
}

std::vector<Owned<iface>>& iface_list() {
  static auto list = list_with_loopback();
  return list;
}

}  // namespace

const std::vector<Owned<iface>>& interfaces() { return iface_list(); }

std::vector<Weak<iface>> interface_snapshot() {
  std::vector<Weak<iface>> snapshot;
  for (const auto& each : interfaces()) snapshot.emplace_back(each.get());
  return snapshot;
}

iface& loopback_iface() { return *interfaces().back(); }

iface& iface_attach(Owned<iface> record) {
  return **iface_list().insert(iface_list().begin(), std::move(record));
}

int iface_detach(iface& leaving) {
  if (&leaving == &loopback_iface()) return -1;
  const NoWait keep_running;
  link_forget(leaving);
  if (leaving.stop) leaving.stop(leaving);
  proc_kill(leaving.rxproc);
  proc_kill(leaving.txproc);
  proc_kill(leaving.supv);
  drop_received(leaving);

  // Out of the list before it is freed, since closing its trace socket may look at the list.
  const auto place = std::find_if(iface_list().begin(), iface_list().end(),
                                  [&](const Owned<iface>& each) { return each.get() == &leaving; });
  const Owned<iface> record = std::move(*place);
  iface_list().erase(place);
  return 0;
}

iface* find_iface_by_name(std::string_view name) {
  for (const auto& each : interfaces()) {
    if (equal_nocase(each->name, name)) return each.get();
  }
  return nullptr;
}

iface* find_iface_by_address(uint32_t address) {
  for (const auto& each : interfaces()) {
    if (each->addr == address) return each.get();
  }
  return nullptr;
}

iface* require_iface(const std::string& name) {
  iface* found = find_iface_by_name(name);
  if (!found) out_printf("Interface \"%s\" unknown\n", name.c_str());
  return found;
}

int set_encapsulation(iface& target, std::string_view name) {
  const NoWait keep_running;
  for (const iface_type& row : iface_types()) {
    if (!starts_with_nocase(row.name, name)) continue;
    target.type_row = &row;
    target.send = row.send;
    target.output = row.output;
    target.link_type = row.link_class;
    if (row.link_class == LinkClass::ax25) target.flags |= ax25_default_flags;
    link_load_defaults(target);
    return 0;
  }
  return -1;
}

void iface_count_sent(iface& via) {
  ++via.frames_sent;
  via.last_sent = secclock();
}

int netmask_bit_count(uint32_t mask) { return std::countl_one(mask); }

int param_set_iface_flag(uint32_t mask, Args argv) {
  if (argv.size() < 2) {
    std::string names;
    for (const auto& each : interfaces()) {
      if (each->flags & mask) names += each->name + "\n";
    }
    out_put_string(names);
    return 0;
  }
  iface* target = require_iface(argv[1]);
  if (!target) return 1;
  if (argv.size() == 2) {
    out_put_string(target->flags & mask ? "On\n" : "Off\n");
  } else if (const auto on = parse_bool_keyword(argv[2])) {
    target->flags = *on ? target->flags | mask : target->flags & ~mask;
  }
  return 0;
}

}  // namespace zorv
