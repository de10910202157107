/*
 * Declares the operator commands that run and time the expiry jobs.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int expire_command(Args argv);
int oldbid_command(Args argv);

}  // namespace zorv
