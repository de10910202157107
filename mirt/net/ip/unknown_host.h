#pragma once

#include <string>

#include "mirt/kernel/socket/socket.h"

/// What the `ip` and `route` commands tell the operator of a host that does not resolve.
namespace mirt {

inline int unknown_host(const std::string& text) {
  out_printf("Unknown host %s\n", text.c_str());
  return 1;
}

}  // namespace mirt
