/*
 * Declares the handlers of the console commands for mail and the SMTP service.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int mailmsg_command(Args argv);
int rewrite_command(Args argv);
int smtp_command(Args argv);
int smtp_start_command(Args argv);
int smtp_stop_command(Args argv);

}  // namespace zorv
