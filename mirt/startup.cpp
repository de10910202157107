#include "mirt/startup.h"

#include "mirt/daemons.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"

namespace mirt {

void run_node(const std::vector<std::string>&) {
  clock_hook_tick();
  proc_init_main("cmdintrp");
  sock_table_init();
  for (const daemon_row* row = daemon_table; row->name; ++row) proc_create(row->name, row->stack_words, row->body);
  starting_up = false;
  static const int forever = 0;
  for (;;) proc_wait_event(&forever);
}

}  // namespace mirt
