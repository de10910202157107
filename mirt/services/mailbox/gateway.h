#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/services/mailbox/mailbox.h"

/// The mailbox's ways onward: an AX.25 connect, a TCP connection, the operator's chat, finger and
/// convers. While a gateway is up the user talks to the far end through the node; the user's escape
/// character, or the end of either connection, brings the user back to the mailbox prompt.
namespace mirt {

/// `chat` and `connect`, alone the operator's chat server, else `[iface] call [via] [digi...]` an AX.25
/// connect. `telnet host [port]`. `finger [user][@host]`. `convers [channel]`. May wait.
int mbox_chat_command(Args argv, mbox_session* record);
int mbox_telnet_command(Args argv, mbox_session* record);
int mbox_finger_command(Args argv, mbox_session* record);
int mbox_convers_command(Args argv, mbox_session* record);

/// Connects the socket, which the gateway takes over, to the address and joins the user to it until the
/// end; the far end first gets the record's gateway text. Returns 0. May wait.
int mbox_gateway(mbox_session& record, Socket gateway, const socket_address* address, int length);

/// What an open gateway's timer flushes, so that a prompt without a line end never waits in a buffer.
struct gateway_flush {
  int user = -1;
  int gateway = -1;
  timer_record timer;
};

/// The timer's expiry: flushes both sockets without waiting, and starts the timer again.
void gateway_link_state_change(gateway_flush& flush);

}  // namespace mirt
