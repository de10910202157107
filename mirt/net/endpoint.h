#pragma once

#include <cstdint>

namespace mirt {

/// An internet socket: one end of a TCP connection, or where a UDP datagram comes from or goes to.
struct internet_socket {
  uint32_t address = 0;  ///< host order
  uint16_t port = 0;

  bool operator==(const internet_socket&) const = default;
};

}  // namespace mirt
