/*
 * Holds the AX.25 settings and copies their defaults into an interface, reusing the parameter
 * block it already has.
 */
#include "zorv/net/ax25/settings.h"

namespace zorv {

Ax25Settings ax25_settings;

void ax25_params_default(iface& target) {
  const NoWait no_wait;
  if (!target.ax25_params) target.ax25_params = heap_new_wait<ax25_params>();
  *target.ax25_params = ax25_settings.defaults;
}

}  // namespace zorv
