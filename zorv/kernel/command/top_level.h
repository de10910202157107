#pragma once

#include <string_view>

#include "zorv/kernel/command/command.h"

/// The commands of the console, the scripts, `at` jobs and sysops. The table is in zorv/commands.cpp.
namespace zorv {

struct session_entry;

constexpr const char* unknown_command_text = "Unknown command; type \"?\" for list";

command_table<session_entry> top_level_commands();

/// Runs one line, as `command_parse`. `previous` is the session that `close`, `record` and the like act
/// on when they name none. May wait.
int run_command(std::string_view line, session_entry* previous = nullptr);

}  // namespace zorv
