/*
 * Keeps the node's name, which stays unset until a name is given; an unset name prints nothing.
 */
#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"

namespace mirt {

std::optional<std::string> host_name;

int hostname_command(Args argv) {
  if (argv.size() < 2) {
    if (host_name) out_printf("%s\n", host_name->c_str());
    return 0;
  }
  host_name = argv[1];
  return 0;
}

}  // namespace mirt
