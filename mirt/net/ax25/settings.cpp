#include "mirt/net/ax25/settings.h"

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {

const ax25_params ax25_default_params{};
Ax25Address ax25_mycall{};
iface* ax25_default_iface = nullptr;
bool ax25_attended = true;

void ax25_params_default(iface& interface) {
  interface.ax25 = heap_new_wait<ax25_params>(ax25_default_params);
  interface.ax25->dama_links = 0;
  interface.ax25->dama_inhibit = 0;
}

ax25_params* ax25_params_of(const iface* interface) { return interface ? interface->ax25.get() : nullptr; }

const ax25_params& ax25_link_params(const AXCB& link) {
  const ax25_params* params = ax25_params_of(link.interface.get());
  return params ? *params : ax25_default_params;
}

const uint8_t* ax25_iface_call(const iface& interface) {
  static constexpr Ax25Address none{};
  if (interface.hardware_address.size() < ax25_address_length) return none.data();
  return interface.hardware_address.data();
}

}  // namespace mirt
