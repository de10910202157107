/*
 * Runs outside programs through `shell_run`, which takes the name of a setting, a fallback program
 * and the words typed.
 */
#include "mirt/kernel/shell/commands.h"

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/shell/shell.h"

namespace mirt {

int shell_command(Args argv) { return shell_run("COMSPEC", "COMMAND.COM", argv); }

int mail_command(Args argv) {
  // Kept, because `mailer_finished` must run before returning.
  const int result = shell_run("MAILER", "mail", argv);
  mailer_finished();
  return result;
}

int swap_command(Args argv) { return param_set_bool(swap_setting, "EMS/XMS/FILE swapping", argv); }

}  // namespace mirt
