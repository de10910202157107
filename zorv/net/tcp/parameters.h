#pragma once

#include <cstdint>

#include "zorv/kernel/iface/iface.h"

namespace zorv {

enum class TcpBackoff : uint8_t { exponential, linear };

/// How TCP is tuned for one interface. The defaults suit a slow radio channel.
struct tcp_parameters {
  uint32_t irtt = 5000;    ///< ms: the round trip assumed for a host that has not been measured
  uint32_t maxwait = 0;    ///< ms: the longest retransmission timeout; 0 for no limit
  uint16_t window = 2048;  ///< offered to the peer, and what the user may queue
  uint16_t mss = 512;
  int16_t blimit = 31;   ///< the timeout grows no further after so many steps
  int16_t retries = 10;  ///< timeouts before the connection is given up; 0 for never
  TcpBackoff timertype = TcpBackoff::exponential;
  bool syndata = false;  ///< data may be sent before the SYN is acknowledged
};

/// What the `tcp` commands set. An interface takes a copy whenever its encapsulation is set.
extern tcp_parameters tcp_settings;

/// `tcp trace`: state changes are shown on the console.
extern bool tcp_trace;

/// Never waits.
void load_default_tcp_parameters(iface& target);

/// The interface's record. The loopback interface has one that is never reloaded, which also serves for
/// null: for listeners, and for connections whose interface was detached.
tcp_parameters& tcp_parameters_of(iface* via);

}  // namespace zorv
