#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

struct iface;

int ax25_command(Args argv);
int ax25_start_command(Args argv);
int ax25_stop_command(Args argv);

/// `ifconfig <interface> ax25 ...`, from the word "ax25" on. Refuses an interface that is not AX.25.
int ifconfig_ax25_command(Args argv, iface* target);

}  // namespace zorv
