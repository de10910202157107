#include "mirt/kernel/pc/io.h"

#include "mirt/kernel/console/display.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/keyboard.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace mirt {

void io_startup() {
  pc::console_open();
  // Nobody is there to end a "--More--" on pipes, and the key that would end it is the next line's.
  pager_can_pause = pc::console_is_terminal();
  clock_start();
  clock_hook_tick();
  detect_multitasker();
  at_class_machine = cpu_type() > 5;
  keyboard_ring_reset();
}

void io_shutdown() {
  pc::console_flush();
  pc::console_lend();
  iface_detach_all();
  clock_unhook_tick();
}

void reboot() { pc::reboot(); }

}  // namespace mirt
