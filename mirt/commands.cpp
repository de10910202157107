// The top-level command table. Its order decides abbreviations: a word runs the first row that it begins.

#include "mirt/commands.h"

#include <vector>

#include "mirt/kernel/command/general.h"
#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/socket/command.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/release.h"
#include "mirt/script.h"
#include "mirt/servers.h"
#include "mirt/shutdown.h"

namespace mirt {

const command_row<session_entry> main_commands[] = {
    {"attach", attach_command, as_call, 2, "attach <hardware> <hw specific options>"},
    {"escape", escape_command},
    {"exit", exit_command},
    {"help", help_command},
    {"hostname", hostname_command},
    {"log", log_command},
    {"mtask", release::mirt4 ? Handler<session_entry>() : mtask_command},
    {"socket", socket_command},
    {"source", source_command, as_call, 2, "source <file>"},
    {"start", start_command, as_call, 2, "start <server>"},
    {"status", status_command},
    {"stop", stop_command, as_call, 2, "stop <server>"},
    {"tail", tail_command, as_call, 2, "tail <file>"},
    {"wrap", wrap_command},
    {"write", write_command, as_call, 2, "write <socket> <msg>"},
    {"?", help_command},
    {nullptr, {}, as_call, 0, "Invalid command. Try HELP."},
};

int help_command(Args) {
  std::vector<const char*> names;
  for (const char* name : command_names(main_commands)) {
    if (*name) names.push_back(name);
  }
  out_put_string("Main commands:\n");
  print_name_columns(names);
  return 0;
}

}  // namespace mirt
