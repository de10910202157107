#pragma once

#include <optional>
#include <span>
#include <string>

namespace zorv {

enum class IndexCheck { check, rebuild, skip };

/// What the command line asks of start-up itself.
struct StartOptions {
  std::optional<std::string> script;
  std::optional<int> rows;
  std::optional<int> columns;
  bool trace_session = true;
  bool confirm_lines = false;
  bool pause_on_error = false;
  bool remove_stale_locks = true;
  IndexCheck index_check = IndexCheck::check;
};

/// Options that are settings of the screen, the paths or the scripts take effect at once.
StartOptions parse_options(std::span<const std::string> command_line);

}  // namespace zorv
