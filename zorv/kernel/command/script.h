#pragma once

#include <functional>
#include <string>

#include "platform/drive.h"

namespace zorv {

/// Option -v: every script's lines are shown before they run.
inline bool echo_scripts = false;

/// In both, a line is as it was read, with its "\n".
struct ScriptHooks {
  std::function<void(const std::string& line, int number)> on_failure;

  /// Asked before each line, if it is set.
  std::function<bool()> confirm;
};

/// Runs each line as a top-level command, and goes on after one that fails. May wait.
void run_script(pc::File& script, const ScriptHooks& hooks);

/// How the start-up and on-exit scripts report a line that failed. May wait.
void report_failed_line(const std::string& line);

}  // namespace zorv
