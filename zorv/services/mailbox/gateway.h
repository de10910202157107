#pragma once

#include "zorv/kernel/socket/socket.h"

namespace zorv {

struct iface;
struct mbox_session;

/// Whether it is a radio port that the user may know of.
bool is_open_to(const iface& port, const mbox_session& session);

/// Connects the socket to the peer, and joins the user to it until either side ends or the user types the
/// escape character. Returns -1 when the user was idle for too long, else 0. May wait.
int mbox_gateway(mbox_session& session, Socket onward, const socket_address& peer);

/// "CTRL-T" or "'x'".
std::string escape_character_text(char escape);

}  // namespace zorv
