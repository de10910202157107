// What the link layer asks of the DAMA slave. mirt4 has no DAMA slave: these calls are the one place that
// asks which release this is, and in mirt4 they do nothing or answer no. The slave itself, built into mirt
// alone, is in dama_slave.cpp.

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr bool dama_built = !release::mirt4;

ax25_params* dama_params(const iface* interface) { return dama_built ? ax25_params_of(interface) : nullptr; }

}  // namespace

bool ax25_has_dama() { return dama_built; }

bool ax25_is_dama(const AXCB& link) { return dama_built && link.dama; }

bool ax25_dama_links(const iface& interface) {
  const ax25_params* params = dama_params(&interface);
  return params && params->dama_links != 0;
}

bool ax25_dama_holds(const iface& interface) {
  const ax25_params* params = dama_params(&interface);
  return params && params->dama_links != 0 && params->dama_inhibit != 0;
}

void ax25_dama_hold(iface& interface) {
  if (ax25_params* params = dama_params(&interface)) params->dama_inhibit = 1;
}

void ax25_dama_lift(iface& interface) {
  if (ax25_params* params = dama_params(&interface)) params->dama_inhibit = 0;
}

void ax25_dama_rehold(iface& interface) {
  if (ax25_dama_links(interface)) ax25_dama_hold(interface);
}

void ax25_dama_follow(AXCB& link, bool master) {
  if constexpr (dama_built) ax25_set_dama(link, master);
}

void ax25_dama_poll(AXCB& link) {
  if constexpr (dama_built) {
    if (link.dama) ax25_dama_poll_service(link);
  }
}

void ax25_send_answer(AXCB& link, Ax25Type type, int flags) {
  iface* interface = link.interface;
  const bool lift = ax25_is_dama(link) && interface;
  if (lift) ax25_dama_lift(*interface);
  ax25_send_control(link, type, flags);
  if (lift) ax25_dama_hold(*interface);
}

void ax25_send_supervisory_answer(AXCB& link, int flags) {
  iface* interface = link.interface;
  const bool lift = ax25_is_dama(link) && interface;
  if (lift) ax25_dama_lift(*interface);
  ax25_send_supervisory(link, flags);
  if (lift) ax25_dama_hold(*interface);
}

void ax25_t6_init(AXCB& link, const ax25_params& params) {
  if constexpr (dama_built) {
    timer_set_ms(link.t6, seconds_to_ms(params.t6));
    link.t6.function = [&link] { ax25_t6_expired(link); };
  }
}

void ax25_t6_start(AXCB& link) {
  if constexpr (dama_built) timer_start(link.t6);
}

}  // namespace mirt
