/*
 * Formats the AX.25 links as tables for the operator, either one line for each link or a single
 * link in detail. Both functions only read the links and return the text, so output is left to the
 * caller.
 */
#include "zorv/net/ax25/status.h"

namespace zorv {
namespace {

// A link may have no interface; its column then stays blank.
const char* iface_name(const AXCB& link) { return link.iface ? link.iface->name.c_str() : ""; }

/// The time left and the duration, in units of that many milliseconds.
std::string timer_text(const timer_record& timer, uint32_t unit_ms) {
  // The division drops the remainder: in units of 1000, a timer with 1999 ms left of 300000 reads
  // `1/300`. One that is not running shows `stop` for the time left.
  const std::string left = timer_running(timer) ? std::to_string(timer_read_ms(timer) / unit_ms) : "stop";
  return left + "/" + std::to_string(timer_duration_ms(timer) / unit_ms);
}

}  // namespace

std::string ax25_status_text() {
  std::string text = "&AXB Snd-Q   Rcv-Q   Remote    Local     Iface  State\n";
  for (const auto& link : ax25_links()) {
    // The handle has at least four hex digits, so 10 shows as `000a`.
    text +=
        strprintf("%4.4x %-8zu%-8zu%-10s%-10s%-7s%s\n", link->handle, link->txq.size(), link->rxq.length(),
                  ax25_addr_to_text(link->remote).c_str(), ax25_addr_to_text(link->local).c_str(),
                  iface_name(*link), ax25_state_name(link->state));
  }
  return text;
}

std::string ax25_link_text(const AXCB& link) {
  std::string text = "&AXB Local     Remote    Iface  RB V(S) V(R) Unack P Retry State\n";
  text += strprintf("%4.4x %-9s %-9s %-6s %c%c", link.handle, ax25_addr_to_text(link.local).c_str(),
                    ax25_addr_to_text(link.remote).c_str(), iface_name(link), link.rejsent ? 'R' : ' ',
                    link.remote_busy ? 'B' : ' ');
  // Unacknowledged frames and retries are each shown against their limit.
  text += strprintf(" %4d %4d %02u/%02u %u %02u/%02u %s\n", link.vs, link.vr, link.unack, link.maxframe,
                    link.version, link.retries, link.retry_limit, ax25_state_name(link.state));
  text += strprintf("srtt = %u mdev = %u T1: %s ms; T3: %s ms; T4: %s sec\n", link.srtt, link.mdev,
                    timer_text(link.t1, 1).c_str(), timer_text(link.t3, 1).c_str(),
                    timer_text(link.t4, 1000).c_str());
  return text;
}

}  // namespace zorv
