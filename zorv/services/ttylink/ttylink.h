#pragma once

#include <cstdint>

#include "zorv/kernel/core/socket_handle.h"

/// Keyboard-to-keyboard chat: a caller becomes a session on the operator's console.
namespace zorv {

constexpr uint16_t ttylink_port = 87;

/// The server for a station that has connected to the ttylink callsign.
void ttylink_ax25_server(Socket connection);

}  // namespace zorv
