#pragma once

#include <string>

#include "zorv/services/mailbox/mailbox.h"

/// The steps of a user's visit that the server and the commands share.
namespace zorv {

/// Finds out who has called and with what rights. False when the caller is refused. May wait.
bool mbox_login(mbox_session& session);

/// May wait.
void mbox_prompt(const mbox_session& session);

/// Waits for up to ten seconds until the peer has all that was written.
void drain_output(int socket);

inline const std::string& name_to_greet(const mbox_session& session) {
  return session.personal_name.empty() ? session.name : session.personal_name;
}

}  // namespace zorv
