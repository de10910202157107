/*
 * Creates the background processes from one table, in the order of its rows.
 */
#include "zorv/collector.h"
#include "zorv/features.h"
#include "zorv/kernel/console/keyboard.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/startup.h"

namespace zorv {
namespace {

struct Daemon {
  const char* name;
  int stack_words;
  void (*body)();
};

// The full build gives gcollect twice the stack, 512 words against 256; there its loop also calls
// into convers.
constexpr Daemon daemons[] = {
    {"killer", 1024, killer_process},
    {"timer", 1024, timer_process},
    {"network", 2048, network_process},
    {"keyboard", 512, keyboard_process},
    {"gcollect", features::full ? 512 : 256, gcollect_process},
};

}  // namespace

void start_daemons() {
  for (const Daemon& daemon : daemons) proc_create(daemon.name, daemon.stack_words, daemon.body);
}

}  // namespace zorv
