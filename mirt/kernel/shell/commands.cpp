#include "mirt/kernel/shell/commands.h"

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/shell/shell.h"
#include "mirt/services/smtp/smtp.h"

namespace mirt {

int shell_command(Args argv) { return shell_run("COMSPEC", "COMMAND.COM", argv); }

int mail_command(Args argv) {
  const int result = shell_run("MAILER", "mail", argv);
  // What the mail program left in the queue goes now.
  smtp_daemon(0);
  return result;
}

int swap_command(Args argv) { return param_set_bool(swap_setting, "EMS/XMS/FILE swapping", argv); }

}  // namespace mirt
