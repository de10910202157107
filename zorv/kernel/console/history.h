#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The ring of recent console commands.
namespace zorv {

/// The line goes in after the one last recalled.
void history_add(std::string_view line);

/// The arrow keys. Each moves round the ring, and gives nothing when it is empty.
std::optional<std::string> history_older();
std::optional<std::string> history_newer();

}  // namespace zorv
