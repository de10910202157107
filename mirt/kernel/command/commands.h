#pragma once

#include "mirt/kernel/command/command.h"

/// The general commands of the console, each in the file of its kind: the station's settings, the
/// status, the drivers' parameters, and the rest in general.cpp. Each may wait, as printing may.
namespace mirt {

int hostname_command(Args argv);

/// `param iface [settings...]`: handed to the interface's driver.
int param_command(Args argv);
int status_command(Args argv);

/// `write socket... message`: a line to each of those sockets, as from this node.
int write_command(Args argv);

/// `mtask [any]`: looks for a multitasker again, or with a word marks one as present.
int mtask_command(Args argv);

}  // namespace mirt
