#pragma once

#include <string_view>

#include "zorv/services/convers/conference.h"

/// One user's dialogue with the conference. All of it may wait.
namespace zorv {

enum class ConversRoad { login, ax25, mailbox };

/// Admits a user who is known already, on the channel that the word numbers or else the default one.
void convers_admit(convers_connection& user, ConversRoad road, std::string_view name,
                   std::string_view channel_word);

/// Whether the users file admits that name, and it looks like a callsign. If not, the user is told so and
/// signed off.
bool convers_check_name(convers_connection& user, std::string_view name);

/// Serves the user's lines until the user has signed off, one way or another.
void convers_command_loop(convers_connection& user);

}  // namespace zorv
