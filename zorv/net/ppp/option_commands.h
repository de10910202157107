#pragma once

#include "zorv/kernel/command/command.h"
#include "zorv/net/ppp/machine.h"

/// The subcommands of `ppp` that set options.
namespace zorv {

int lcp_local_command(Args argv, ppp_machine* machine);
int lcp_remote_command(Args argv, ppp_machine* machine);
int ipcp_local_command(Args argv, ppp_machine* machine);
int ipcp_remote_command(Args argv, ppp_machine* machine);
int ipcp_pool_command(Args argv, ppp_machine* machine);

}  // namespace zorv
