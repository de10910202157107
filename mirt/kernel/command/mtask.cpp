/*
 * Without a word detection runs again; any word at all sets the kind by hand.
 */
#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/core/machine.h"

namespace mirt {

int mtask_command(Args argv) {
  if (argv.size() < 2) {
    detect_multitasker();
  } else {
    multitasker_kind = multitasker::set_by_command;
  }
  return 0;
}

}  // namespace mirt
