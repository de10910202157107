#pragma once

#include <string>

#include "zorv/net/ax25/ax25.h"

namespace zorv {

/// The list of links that `ax25 status` shows.
std::string ax25_status_text();

/// One link in detail.
std::string ax25_link_text(const AXCB& link);

}  // namespace zorv
