#pragma once

#include "mirt/kernel/command/command.h"

/// What the node has learned of the network, kept across restarts: the IP routes, the valid ARP entries
/// and the AX.25 routes, in three little-endian binary files under the root. Interfaces are named in them
/// by the number that they got at attach, so the files hold only while the start-up script attaches the
/// interfaces in the same order.
///
/// Each file is written whole to its work file, which then takes the old file's place in one step, so a
/// crash or a full disk leaves the old file or the new one, never a part of either.
///
/// It stands among the program's top-level tables because it reads the records of three layers (IP
/// routes, ARP, AX.25 routes), whose tables it saves.
namespace mirt {

/// `save [seconds]`: saves that often from now on (0 stops it), or shows the time left and the interval.
int save_command(Args argv);

/// The save timer's function: writes the three files, yielding between them, and purges the AX.25 routes
/// that have not been heard within their hold time. Then starts the timer again.
void route_files_save();

/// Reads the three files back, once, after the start-up script. May wait.
void route_files_load();

}  // namespace mirt
