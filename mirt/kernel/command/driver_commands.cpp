/*
 * Looks an interface up by name and hands its driver the words after that name, so the driver's
 * handler sees its first setting at index 0.
 */
#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"

namespace mirt {

int param_command(Args argv) {
  iface* const interface = find_iface_by_name(argv[1]);
  if (!interface) {
    out_printf("Interface %s unknown\n", argv[1].c_str());
    return 1;
  }
  if (!interface->parameter) {
    out_put_string("Not supported\n");
    return 1;
  }
  return interface->parameter(*interface, argv.subspan(2));
}

}  // namespace mirt
