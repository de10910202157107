#include "mirt/services/mailbox/mailbox.h"

namespace mirt {

int setsysop_command(Args argv) {
  if (argv.size() >= 2) mbox_set_sysop_code(argv[1]);
  return 0;
}

}  // namespace mirt
