#include "mirt/kernel/pc/io.h"

#include "platform/console.h"
#include "platform/machine.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/pc/keyboard.h"

namespace mirt {

void io_startup() {
  pc::console_open();
  clock_start();
  clock_hook_tick();
  // The processor is always of the 80386 class here, and no multitasker shares it.
  at_class = true;
  keyboard_ring_reset();
}

void io_shutdown() {
  pc::console_flush();
  pc::console_lend();
  clock_unhook_tick();
}

void reboot() { pc::reboot(); }

}  // namespace mirt
