#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

struct mbox_session;

int forward_start_command(Args argv);
int forward_stop_command(Args argv);

/// `mbox timer` and `mbox kick`.
int mbox_timer_command(Args argv);
int mbox_kick_command(Args argv);

/// The mailbox's `f>`: a partner that has called in asks for its messages.
int mbox_reverse_forward_command(Args argv, mbox_session* session);

}  // namespace zorv
