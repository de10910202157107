// What the kernel calls in the layers above it.

#include "mirt/kernel/core/hooks.h"

#include <cstdio>

#include "mirt/kernel/console/display.h"
#include "mirt/kernel/console/shell.h"
#include "mirt/kernel/console/status_line.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/keyboard.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ethernet/packet_driver.h"
#include "mirt/net/ip/route.h"
#include "mirt/net/serial/asy.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/shutdown.h"
#include "platform/machine.h"

namespace mirt {

// Called once a tick, in this order.
constexpr void (*tick_hook_table[])() = {clock_update, keyboard_poll_idle, interrupt_pool_refill,
                                         asy_tick_poll};

void run_tick_hooks() {
  for (const auto hook : tick_hook_table) hook();
}

void run_console_flush() { display_flush(); }

void run_kill_hooks(process_record& process) { sock_abort_owned(process); }

// Each layer that keeps interfaces in its records lets go of this one here.
void run_iface_detach_hooks(iface& leaving) {
  remove_routes_via(leaving);
  ax25_forget_iface(leaving);
}

void kernel_warn(const std::string& line) { std::fputs(line.c_str(), stdout); }

void memory_guard_fired() {
  if (heap_settings.reboot) pc::reboot();
  exit_command(252);
}

void fatal_exit(int code) {
  clock_unhook_tick();
  pc::power_off(code);
}

// What the mail program left in the queue goes now.
void mailer_finished() { smtp_daemon(0); }

// The serial ports, the packet drivers and the status line's timer put their rows here.
constexpr shell_io_hook shell_io_rows[] = {
    {asy_shell_stop, asy_shell_start, true},
    {packet_driver_suspend_all, packet_driver_resume_all, true},
    {status_timer_stop, status_timer_restart, false},
};
std::span<const shell_io_hook> shell_io_hooks = shell_io_rows;

}  // namespace mirt
