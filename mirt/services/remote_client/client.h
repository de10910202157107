#pragma once

#include <string>

#include "mirt/kernel/command/command.h"

namespace mirt {

/// The key that a remote reset or exit of this node must carry; `remote -s` sets it.
extern std::string remote_key;

/// The longest key.
constexpr size_t remote_key_length = 80;

/// `remote [-p port] [-k key] [-a kickaddr] [-s key] host exit|reset|kick`: one remote-control datagram
/// to another node. The key goes in the clear, as the servers expect. May wait.
int remote_command(Args argv);

}  // namespace mirt
