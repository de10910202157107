#pragma once

#include <string>

#include "mirt/kernel/command/command.h"

/// The console's AX.25 commands: `ax25` with its subcommands, and `connect`.
namespace mirt {

struct iface;

/// The AX.25 interface of that name; else prints "Interface %s unknown\n" or "Interface %s not AX25\n"
/// and gives null. An interface is an AX.25 one only when it has its AX.25 settings.
iface* ax25_iface_lookup(const std::string& name);

int ax25_command(Args argv);

/// `connect [<iface>] <call> [via <digipeaters>]`.
int connect_command(Args argv);

}  // namespace mirt
