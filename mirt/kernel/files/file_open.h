#pragma once

#include <string_view>

#include "platform/drive.h"

/// Opening a file for a command or a server, with the failure told to whoever asked.
namespace mirt {

/// Opens the file as `pc::open` does, backslashes read as slashes and a relative path taken from the
/// current directory. On failure a server's peer on `socket` (0 for none) is sent "503 Fatal error FILE
/// path", and with `report` "Can't open path: reason" goes to the caller's output. May wait, but only when it
/// fails.
pc::File open_file_logged(std::string_view path, std::string_view mode, int socket, bool report);

/// A nameless file for update, gone when it is closed; failures as above, for the name "TMP".
pc::File open_temp_file_logged(int socket, bool report);

}  // namespace mirt
