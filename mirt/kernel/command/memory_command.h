#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `mem`: the heap, its guard and the interrupt pool.
extern const command_row<> mem_commands[];
int mem_command(Args argv);

/// `mem refiq`: gives the interrupt pool's buffers back and fills it again, so that a new size or count
/// holds at once.
int mem_refiq_command(Args argv);

}  // namespace mirt
