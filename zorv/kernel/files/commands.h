#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int cd_command(Args argv);
int copy_command(Args argv);
int delete_command(Args argv);
int dir_command(Args argv);
int mkdir_command(Args argv);
int more_command(Args argv);
int rename_command(Args argv);
int rmdir_command(Args argv);
int tail_command(Args argv);
int taillog_command(Args argv);

}  // namespace zorv
