#pragma once

#include "zorv/kernel/command/command.h"

/// What the mailbox tells about its users: to them, to the operator and to finger. All of it goes to the
/// running process's output, and may wait.
namespace zorv {

struct mbox_session;

/// Who is logged in, and doing what. Only a sysop is shown that someone is in sysop mode.
void print_mbox_users(bool for_sysop);

/// `mbox status`, `mbox past` and `mbox mailstats`.
int mbox_status_command(Args argv);
int mbox_past_command(Args argv);
int mbox_mailstats_command(Args argv);

/// What the users database says of the user `argv[1]`, or without one of everybody.
int finger_usersdat_command(Args argv);

/// The public areas that got mail since the user's last login. If there are none, `quiet` says nothing.
void list_new_mail_areas(const mbox_session& session, bool quiet);

}  // namespace zorv
