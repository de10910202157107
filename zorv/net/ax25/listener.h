#pragma once

#include <cstdint>

#include "zorv/kernel/core/socket_handle.h"

namespace zorv {

/// What the AX.25 listener starts, as a process of its own, for a station that has connected.
struct Ax25Server {
  const char* name;
  int stack_words;
  void (*body)(Socket connection);
};

/// The server for a link's `accept_class`, or null. The table is in zorv/ax25_servers.cpp.
const Ax25Server* ax25_server_for(uint16_t accept_class);

}  // namespace zorv
