#pragma once

#include <span>
#include <string>

namespace zorv {

/// Brings the node up as its command line says, and serves the console from then on.
[[noreturn]] void run_node(std::span<const std::string> command_line);

/// Starts the standing processes: killer, timer, network, keyboard and gcollect. They inherit the caller's
/// sockets, and need no console.
void start_daemons();

/// Creates the log, spool and temporary directories where they are missing.
void make_standard_directories();

}  // namespace zorv
