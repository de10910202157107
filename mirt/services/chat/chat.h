#pragma once

#include <cstdint>
#include <string>

#include "mirt/kernel/command/command.h"

/// What a caller of the operator hears: the bell, whether the operator is here, and the console's
/// message of the day.
namespace mirt {

/// `bell`: how many times a caller rings, 0 to 10.
extern uint16_t bell_count;

/// `motd`: at most 85 characters, ending in a newline, or empty.
extern std::string console_motd;

/// `attended [on|off]`, `bell [0..10]`, `motd [words]`.
int attended_command(Args argv);
int bell_command(Args argv);
int motd_command(Args argv);

/// The bell tune, `count` times: one BEL each on the console's terminal, and a yield after each.
void bell_ring(int count);

}  // namespace mirt
