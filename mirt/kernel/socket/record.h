#pragma once

#include <cerrno>

#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/socket/socket.h"

/// The inside of the socket layer. Nothing outside this folder includes it.
namespace mirt {

/// The kinds of socket, by the numbers that `socket` shows; 0 is a free slot.
enum class SocketType : uint8_t {
  not_used = 0,
  tcp = 1,
  udp = 2,
  ax25_i = 3,
  ax25_ui = 4,
  raw_ip = 5,
  netrom3 = 6,
  netrom = 7,
  local_stream = 8,
  local_datagram = 9,
};

struct sock_record {
  Weak<process_record> owner;
  int references = 1;
  SocketType type = SocketType::not_used;
};

/// Leaves the error in `errno` and returns -1.
inline int sock_fail(int error) {
  errno = error;
  return -1;
}

}  // namespace mirt
