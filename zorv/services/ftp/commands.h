#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

struct session_entry;

int abort_command(Args argv, session_entry* previous);
int ftp_command(Args argv);
int ftpclzw_command(Args argv);
int ftpmaxservers_command(Args argv);
int ftpslzw_command(Args argv);
int ftptdisc_command(Args argv);
int ftype_command(Args argv);
int ftp_start_command(Args argv);
int ftp_stop_command(Args argv);

}  // namespace zorv
