// Identification beacons: a UI frame to "ID" with the beacon text, on each AX.25 interface in turn.

#include "mirt/net/ax25/beacon.h"

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {

std::string ax25_beacon_text;
timer_record ax25_beacon_timer;

void ax25_send_beacon(iface& interface) {
  // The text, the AX.25 settings and an output routine must all be there, or nothing is sent. The
  // round leans on the first test when no text is set.
  if (ax25_beacon_text.empty() || !ax25_params_of(&interface) || !interface.output) return;
  std::array<uint8_t, ax25_address_length> id{};
  ax25_text_to_addr(id, "ID");
  // The output call gets the interface's own address as a fixed-length array, so the bytes behind
  // the pointer are copied into one.
  const std::array<uint8_t, ax25_address_length> own = [&] {
    std::array<uint8_t, ax25_address_length> call{};
    std::copy_n(ax25_iface_call(interface), call.size(), call.begin());
    return call;
  }();
  interface.output(interface, id, own, ax25_pid::text, buf_from_data(bytes_of(ax25_beacon_text)));
}

void ax25_beacon_timer_fired() {
  timer_stop(ax25_beacon_timer);
  for (Weak<iface> each = iface_list; each; each = each->next) {
    if (ax25_params_of(each.get())) ax25_send_beacon(*each);
  }
  // Started even after a round that sent nothing, so a text set later goes out without further
  // action.
  timer_start(ax25_beacon_timer);
}

}  // namespace mirt
