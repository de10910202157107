#pragma once

#include <cstddef>
#include <variant>

#include "mirt/kernel/socket/record.h"

/// What the buffer calls and the local pipe's own calls both read of a local socket's pipe.
namespace mirt {

inline local_socket_pair* pair_of(const sock_record& socket) {
  const auto* pair = std::get_if<Owned<local_socket_pair>>(&socket.block);
  return pair ? pair->get() : nullptr;
}

inline size_t queued_bytes(const local_socket_pair& pair) {
  return pair.queue.empty() ? 0 : pair.queue.front().length();
}

}  // namespace mirt
