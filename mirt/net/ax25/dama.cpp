// The DAMA slave: the count of a port's DAMA links, the TNC's duplex that follows it, and the service of
// the master's poll.

#include <array>
#include <string>
#include <vector>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {

void ax25_dama_on(iface& interface) {
  ax25_params* params = ax25_params_of(&interface);
  if (!params) return;
  params->dama_inhibit = 1;
  if (params->dama_links++ == 0 && interface.parameter) {
    const std::array<std::string, 2> argv{"5", "1"};
    interface.parameter(interface, Args(argv));
  }
}

void ax25_dama_off(iface& interface) {
  ax25_params* params = ax25_params_of(&interface);
  if (!params) return;
  params->dama_links = 0;
  params->dama_inhibit = 0;
  if (interface.parameter) {
    const std::array<std::string, 2> argv{"5", "0"};
    interface.parameter(interface, Args(argv));
  }
}

void ax25_set_dama(AXCB& link, bool dama) {
  if (dama == link.dama) return;
  link.dama = dama;
  if (dama) {
    link.dama_iface = link.interface;
    if (link.interface) ax25_dama_on(*link.interface);
    return;
  }
  iface* counted = link.dama_iface;
  link.dama_iface = nullptr;
  ax25_params* params = ax25_params_of(counted);
  if (!params || params->dama_links == 0) return;
  if (--params->dama_links == 0) ax25_dama_off(*counted);
}

void ax25_dama_poll_service(AXCB& link) {
  iface* interface = link.interface;
  ax25_params* params = ax25_params_of(interface);
  if (!params) return;
  params->dama_inhibit = 0;
  const auto serve = [](AXCB& served) {
    if (served.unack > 0) {
      served.served = true;
      for (size_t i = 0; i < served.resend_queue.size(); ++i) ax25_resend(served, i, ax25_flags::command);
    } else {
      const Weak<AXCB> alive = &served;
      ax25_send_iframes(served, false);
      if (alive && served.unack > 0) served.served = true;
    }
  };
  const Weak<AXCB> polled = &link;
  serve(link);
  std::vector<Weak<AXCB>> others;
  for (AXCB* at = ax25_cb_list; at; at = at->next) {
    if (at->interface == interface) others.emplace_back(at);
  }
  for (const Weak<AXCB>& other : others) {
    if (other && other.get() != polled.get() && !other->served) serve(*other);
  }
  for (const Weak<AXCB>& other : others) {
    if (!other || other->state != ax25_conn_pending) continue;
    if (++other->retries > params->retries) {
      other->reason = ax25_reason::timeout;
      ax25_set_state(*other, ax25_disconnected);
    } else {
      ax25_send_control(*other, ax25_ctl::sabm, ax25_flags::command_poll);
    }
  }
}

}  // namespace mirt
