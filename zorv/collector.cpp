/*
 * Loops for ever, spending about a second asleep between checks of the heap. The status lines are
 * redrawn during that wait, and the heap is trimmed in each round, low or not.
 */
#include "zorv/collector.h"

#include "zorv/features.h"
#include "zorv/kernel/console/session_screen.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/socket/local.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/tcp/tcp.h"
#include "zorv/net/udp/udp.h"
#include "zorv/services/convers/convers.h"

namespace zorv {
namespace {

void pass_a_second() {
  const int redraws = screen_settings.status_lines > 0 ? 2 : 1;
  for (int i = 0; i < redraws; ++i) {
    // With status lines on, this sleeps twice for 500 ms, otherwise once for 1000 ms.
    proc_sleep_ms(1000 / redraws);
    status_line_update();
  }
}

void run_garbage_hooks() {
  // With a threshold of 8000, 3999 free is red and 4000 is still yellow.
  const bool red = int64_t{heap_available()} < heap_settings.threshold / 2;
  ++(red ? heap_counters.red : heap_counters.yellow);
  tcp_release_memory(red);
  ip_release_memory(red);
  udp_release_memory();
  local_sock_gc();
  ax25_gc(red);
}

}  // namespace

void gcollect_process() {
  // It must not wait for the memory that it is there to free.
  current_process->essential = true;
  for (;;) {
    pass_a_second();
    if constexpr (features::convers) convers_drop_backlogged_users();
    if (heap_is_low()) run_garbage_hooks();
    heap_trim();
  }
}

}  // namespace zorv
