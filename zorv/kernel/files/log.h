#pragma once

#include <string>

/// The system log: one file a day, in `paths.LogsDir`.
namespace zorv {

/// The `log` setting.
extern bool logging;

/// Appends a line with the time and the address of the socket's peer; give -1 for no socket. A line that
/// cannot be written is lost. May wait, when the peer's address is shown as a name.
[[gnu::format(printf, 2, 3)]] void log_event(int socket, const char* format, ...);

std::string todays_log_path();

}  // namespace zorv
