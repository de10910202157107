#pragma once

namespace zorv {

enum class NetError {
  none = 0,
  connection_exists = 1,
  no_connection = 2,
  connection_closing = 3,
  no_memory = 4,
  would_block = 5,
  invalid = 7,
  no_route = 8,
};

/// Why the last call of TCP or UDP failed. Read it before the next wait.
inline NetError net_error = NetError::none;

}  // namespace zorv
