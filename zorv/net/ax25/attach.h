#pragma once

#include "zorv/net/ax25/settings.h"

namespace zorv {

/// For a driver's attach: gives a new interface the AX.25 encapsulation and the node's callsign.
inline void set_up_ax25(iface& record) {
  set_encapsulation(record, "AX25");
  record.hwaddr.assign(ax25_settings.mycall.begin(), ax25_settings.mycall.end());
}

}  // namespace zorv
