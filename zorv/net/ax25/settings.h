#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ax25/callsign.h"

namespace zorv {

/// How T1 grows while a peer does not answer.
enum class T1Backoff { exponential, linear, original };

/// An interface's AX.25 parameters. A link copies most of them when it is made.
struct ax25_params {
  uint16_t paclen = 256;  ///< most bytes of information in an I frame
  T1Backoff timertype = T1Backoff::exponential;
  uint32_t irtt = 5000;  ///< ms
  uint16_t version = 2;
  uint32_t t2 = 1000;  ///< ms by which output is delayed
  uint32_t t3 = 0;     ///< ms after which an idle link is polled
  uint32_t t4 = 300;   ///< seconds after which an idle link is ended
  uint16_t retries = 10;
  uint16_t maxframe = 1;
  uint16_t pthresh = 128;  ///< an unacknowledged frame shorter than this serves as the poll
  uint16_t window = 2048;  ///< bytes
  uint32_t blimit = 30;    ///< T1 grows while 2 to the power of the retries is below this
  uint32_t maxwait = 0;    ///< upper bound on T1 in ms, unless 0
  std::optional<std::string> bctext;
  Callsign cdigi{};    ///< frames sent via this callsign on another interface come out here
  Callsign bbscall{};  ///< the mailbox's callsign
};

struct Ax25Settings {
  /// What an interface gets when it becomes AX.25. Its `bbscall` is the node's mailbox callsign.
  ax25_params defaults;

  Callsign mycall{};  ///< the drivers give it to new interfaces
  Callsign alias{};   ///< reaches the mailbox, with any SSID
  Callsign ttycall{};
  Callsign convers_call{};
  uint32_t convers_t4 = 7200;  ///< seconds, for links to `convers_call`

  bool ifilter = false;     ///< drop text that arrives on a link without a socket
  std::string node_prefix;  ///< for the mailbox's prompt: `bbscall` when `mycall` or `alias` was last set
};
extern Ax25Settings ax25_settings;

/// Gives the interface the default parameters. Never waits.
void ax25_params_default(iface& target);

inline bool is_ax25(const iface& port) { return port.link_type == LinkClass::ax25 && port.ax25_params; }

/// The interface's own callsign; empty when its driver gave it none.
inline Callsign iface_callsign(const iface& port) { return callsign_of(port.hwaddr); }

/// The interface's parameters, or the defaults for one that has never been AX.25.
inline const ax25_params& ax25_params_of(const iface& port) {
  return port.ax25_params ? *port.ax25_params : ax25_settings.defaults;
}

}  // namespace zorv
