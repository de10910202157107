#pragma once

#include <string>
#include <string_view>

#include "zorv/kernel/core/socket_handle.h"

/// The conference, as the rest of the node sees it. It is not in zorvlite.
namespace zorv {

/// The server for a station that has connected to the convers callsign. It needs no login.
void convers_ax25_server(Socket connection);

/// Takes a mailbox user into the conference, until the user leaves it. The channel is as it was typed,
/// or empty for the default. May wait.
void convers_enter_from_mailbox(const Socket& connection, const std::string& name, std::string_view channel);

/// Everybody, by channel; or, for the argument "long", a name or "@host", those users in full.
std::string convers_show_users(std::string_view argument);

/// Resets the connection of each user whose output has backed up beyond `convers umaxq`. Never waits.
void convers_drop_backlogged_users();

}  // namespace zorv
