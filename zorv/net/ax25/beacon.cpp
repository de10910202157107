#include "zorv/net/ax25/beacon.h"

#include <algorithm>

#include "zorv/net/ax25/ax25.h"

namespace zorv {
namespace {

void ax25_beacon_timer_fired() {
  for (const Weak<iface>& port : interface_snapshot()) {
    if (port && is_ax25(*port) && (port->flags & iface_flag::beacon)) ax25_send_beacon(*port);
  }
  timer_start(ax25_beacon_timer);
}

}  // namespace

timer_record ax25_beacon_timer(ax25_beacon_timer_fired);

void ax25_send_beacon(iface& port) {
  const ax25_params& params = *port.ax25_params;
  const std::string text = params.bctext.value_or("");
  Packet packet = buf_alloc(text.size(), longest_ax25_header);
  if (!packet) return;
  std::copy(text.begin(), text.end(), packet.room().begin());
  packet.commit(text.size());
  ax25_link_output(port, id_call, params.bbscall, ax25_pid::no_layer3, std::move(packet));
}

}  // namespace zorv
