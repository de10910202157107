#pragma once

#include <cstdint>

namespace zorv {

/// One end of a TCP connection, or where a UDP datagram comes from or goes to.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

}  // namespace zorv
