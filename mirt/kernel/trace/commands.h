#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

struct iface;

/// `trace [<iface> [<flags> [<file>]]]`.
int trace_command(Args argv);
void show_trace_setting(const iface& interface);

}  // namespace mirt
