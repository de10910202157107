#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/socket.h"

/// The first steps of the console's clients. Each says so when it fails, and may wait.
namespace zorv {

Session open_client_session(std::string_view name, SessionType type, SessionOptions options = {});

/// Says which host it is looking for, too.
std::optional<uint32_t> resolve_server(const std::string& host);

/// Gives the session a new stream socket as its network socket.
bool create_network_socket(session_entry& session, Family family);

}  // namespace zorv
