#pragma once

#include <cstdint>

#include "mirt/net/ax25/address.h"

/// The settings of AX.25: those of each interface, and the node's own.
namespace mirt {

struct iface;
struct AXCB;

/// What the node does with a frame whose next digipeater it is.
enum class Ax25Digipeat : uint16_t {
  none = 0,
  plain = 1,  ///< sends it on
  relay = 2,  ///< connected-mode relay, through a pair of links
};

/// The settings of one AX.25 interface, copied from `ax25_default_params` at attach.
struct ax25_params {
  uint16_t maxframe = 2;  ///< I-frames that may be outstanding
  uint16_t t1 = 10;       ///< seconds: the cap of T1 and the first round-trip estimate
  uint16_t t2 = 2;        ///< seconds of delayed acknowledgement; 0 acknowledges at once
  uint16_t t3 = 600;      ///< seconds of an idle link
  uint16_t t4 = 60;       ///< seconds between polls of a busy peer
  uint16_t t5 = 1;        ///< seconds that a short stream frame is held back
  uint16_t t6 = 300;      ///< seconds of silence from a DAMA master
  uint16_t retries = 10;
  uint16_t window = 2048;  ///< received bytes at which this end reports busy
  uint16_t paclen = 256;
  uint16_t pthresh = 64;  ///< a T1 poll resends an outstanding frame of at most this many data bytes
  Ax25Digipeat digipeat = Ax25Digipeat::relay;
  uint16_t t3disc = 1;  ///< T3 disconnects (on) or polls (off)
  uint16_t dama_links = 0;
  uint16_t dama_inhibit = 0;
};

extern const ax25_params ax25_default_params;

/// Gives the interface its settings, from the defaults.
void ax25_params_default(iface& interface);

/// The settings of an AX.25 interface; null for any other.
ax25_params* ax25_params_of(const iface* interface);

/// The node's own call; its first byte is 0 while it is not set.
extern Ax25Address ax25_mycall;

/// The interface of stations without a route; null while none is set.
extern iface* ax25_default_iface;

/// The node's own call on the interface.
const uint8_t* ax25_iface_call(const iface& interface);

/// The settings of the link's interface, or the defaults when it has none.
const ax25_params& ax25_link_params(const AXCB& link);

/// The `attended` setting, on at start: text frames to the node are then answered with DM, and a chat
/// caller rings the bell.
extern bool ax25_attended;

}  // namespace mirt
