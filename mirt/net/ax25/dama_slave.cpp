// The DAMA slave: the count of a port's DAMA links, the TNC's duplex that follows it, the service of the
// master's poll and T6, the master's silence. Built into mirt alone; the link layer reaches it through the
// calls of dama.cpp.

#include <array>
#include <string>
#include <vector>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {
namespace {

/// The KISS command that switches the TNC's duplex: full duplex stops its own channel access.
constexpr const char* kiss_duplex = "5";

void set_duplex(iface& interface, bool full) {
  if (!interface.parameter) return;
  const std::array<std::string, 2> argv{kiss_duplex, full ? "1" : "0"};
  interface.parameter(interface, Args(argv));
}

/// A poll serves a link: what is outstanding goes again, or what is queued goes now.
void serve(AXCB& link) {
  if (link.unack > 0) {
    link.served = true;
    for (size_t i = 0; i < link.resend_queue.size(); ++i) ax25_resend(link, i, ax25_flags::command);
    return;
  }
  const Weak<AXCB> alive = &link;
  ax25_send_iframes(link, false);
  if (alive && link.unack > 0) link.served = true;
}

/// A poll also repeats the SABM of each link that waits for an answer, up to the retry limit.
void retry_connect(AXCB& link, const ax25_params& params) {
  if (++link.retries > params.retries) {
    link.reason = Ax25Reason::timeout;
    ax25_set_state(link, Ax25State::disconnected);
  } else {
    ax25_send_control(link, Ax25Type::sabm, ax25_flags::command_poll);
  }
}

}  // namespace

void ax25_dama_on(iface& interface) {
  ax25_params* params = ax25_params_of(&interface);
  if (!params) return;
  params->dama_inhibit = 1;
  if (params->dama_links++ == 0) set_duplex(interface, true);
}

void ax25_dama_off(iface& interface) {
  ax25_params* params = ax25_params_of(&interface);
  if (!params) return;
  params->dama_links = 0;
  params->dama_inhibit = 0;
  set_duplex(interface, false);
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
    if (other && other->state == Ax25State::conn_pending) retry_connect(*other, *params);
  }
}

void ax25_t6_expired(AXCB& link) {
  if (timer_running(link.t1) || link.state != Ax25State::connected || !ax25_is_dama(link)) return;
  iface* interface = link.dama_iface;
  ax25_set_dama(link, false);
  const ax25_params* params = ax25_params_of(interface);
  const ax25_params* own = ax25_params_of(link.interface.get());
  const uint16_t retries = own ? own->retries : ax25_default_params.retries;
  if (params && params->dama_links > 0 && (!link.send_queue.empty() || link.unack > 0))
    link.retries = static_cast<uint16_t>(2 * retries);
  timer_start(link.t1);
  ax25_close(&link);
}

}  // namespace mirt
