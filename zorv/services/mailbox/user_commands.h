#pragma once

#include "zorv/kernel/command/command.h"

/// The commands of mailbox users. Each runs in the user's process, whose input and output are the user's
/// connection, returns 0 or an `mbox_result`, and may wait. The words are in lower case, and an option
/// letter has been taken from the first into `mbox_session::option`.
namespace zorv {

struct mbox_session;

// Messages. `f>` is in forward/commands.h.
int mbox_area_command(Args argv, mbox_session* session);
int mbox_list_command(Args argv, mbox_session* session);
int mbox_read_command(Args argv, mbox_session* session);  ///< also `verbose`, and a bare number
int mbox_read_next_command(Args argv, mbox_session* session);
int mbox_kill_command(Args argv, mbox_session* session);
int mbox_send_command(Args argv, mbox_session* session);
int mbox_move_command(Args argv, mbox_session* session);  ///< "MM" and "MC", for a known sysop

// Gateways.
int mbox_telnet_command(Args argv, mbox_session* session);
int mbox_connect_command(Args argv, mbox_session* session);
int mbox_escape_command(Args argv, mbox_session* session);
int mbox_ports_command(Args argv, mbox_session* session);
int mbox_operator_command(Args argv, mbox_session* session);
int mbox_finger_command(Args argv, mbox_session* session);
int mbox_convers_command(Args argv, mbox_session* session);

// Files.
int mbox_download_command(Args argv, mbox_session* session);
int mbox_upload_command(Args argv, mbox_session* session);
int mbox_what_command(Args argv, mbox_session* session);
int mbox_zap_command(Args argv, mbox_session* session);

// Information.
int mbox_help_command(Args argv, mbox_session* session);
int mbox_mboxuser_command(Args argv, mbox_session* session);
int mbox_iproute_command(Args argv, mbox_session* session);
int mbox_iheard_command(Args argv, mbox_session* session);
int mbox_jheard_command(Args argv, mbox_session* session);

// The session itself.
int mbox_xpert_command(Args argv, mbox_session* session);
int mbox_register_command(Args argv, mbox_session* session);
int mbox_sid_command(Args argv, mbox_session* session);
int mbox_linked_command(Args argv, mbox_session* session);
int mbox_sysop_challenge_command(Args argv, mbox_session* session);
int mbox_bye_command(Args argv, mbox_session* session);

}  // namespace zorv
