#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int at_command(Args argv);
int attended_command(Args argv);
int dump_command(Args argv);
int help_command(Args argv);
int hostname_command(Args argv);
int info_command(Args argv);
int isat_command(Args argv);
int log_command(Args argv);
int memory_command(Args argv);
int mode_command(Args argv);
int motd_command(Args argv);
int param_command(Args argv);
int pause_command(Args argv);
int prompt_command(Args argv);
int ps_command(Args argv);
int remark_command(Args argv);
int source_command(Args argv);
int status_command(Args argv);
int third_party_command(Args argv);
int watchdog_command(Args argv);

}  // namespace zorv
