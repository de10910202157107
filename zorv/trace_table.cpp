#include "zorv/features.h"
#include "zorv/kernel/trace/dumpers.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/ppp/ppp.h"
#include "zorv/net/serial/slip.h"
#include "zorv/net/vj/vj.h"

namespace zorv {
namespace {

constexpr trace_dumper trace_dump_table[] = {
    {LinkClass::none, [](Packet& frame) { return ip_dump(frame); }},
    {LinkClass::ethernet, ether_dump, ether_is_for_us},
    {LinkClass::slip, features::header_compression ? slip_dump : nullptr},
    {LinkClass::ax25, [](Packet& frame) { return ax25_dump(frame); }, ax25_is_for_us},
    {LinkClass::kiss, kiss_dump, kiss_is_for_us},
    {LinkClass::ppp, features::ppp ? ppp_dump : nullptr},
};

}  // namespace

const trace_dumper* find_trace_dumper(LinkClass link_class) {
  for (const trace_dumper& row : trace_dump_table) {
    if (row.link_class == link_class) return &row;
  }
  return nullptr;
}

iface& traced_iface(iface& via, LinkClass link_class, const Packet& frame) {
  uint8_t type = 0;
  if (link_class != LinkClass::kiss || buf_peek(frame, {&type, 1}) == 0) return via;
  const slip_device* line = slip_device_of(via);
  iface* port = line ? line->ports[kiss_port_of(type)] : nullptr;
  return port ? *port : via;
}

}  // namespace zorv
