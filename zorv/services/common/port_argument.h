#pragma once

#include <cstdint>

#include "zorv/kernel/command/command.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

/// The port of "start server [port]" and "stop server [port]".
inline uint16_t port_argument(Args argv, uint16_t usual) {
  return argv.size() < 2 ? usual : static_cast<uint16_t>(parse_decimal(argv[1]));
}

}  // namespace zorv
