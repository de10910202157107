/*
 * Declares the `tcp` command and its form for one interface.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

struct iface;

int tcp_command(Args argv);
int ifconfig_tcp_command(Args argv, iface* target);

}  // namespace zorv
