#pragma once

#include <cstdint>
#include <string>

/// The remote-control datagram: a command byte, then the key, or for a kick an optional address.
namespace zorv {

constexpr uint16_t remote_port = 1234;

enum class RemoteCommand : uint8_t { reset = 1, exit = 2, kick = 3 };

/// The key of this node's own server. While it is empty nothing is obeyed.
inline std::string remote_key;

}  // namespace zorv
