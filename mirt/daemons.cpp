#include "mirt/daemons.h"

#include "mirt/kernel/console/keyboard.h"
#include "mirt/kernel/console/status_line.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/iface/dispatch.h"

namespace mirt {

const daemon_row daemon_table[] = {
    {"killer", 512, killer_process},      {"timer", 2048, timer_process},
    {"network", 4096, network_process},   {"keyboard", 512, keyboard_process},
    {"status", 512, status_line_process}, {nullptr, 0, nullptr},
};

}  // namespace mirt
