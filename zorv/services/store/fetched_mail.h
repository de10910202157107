#pragma once

#include <string_view>

#include "platform/drive.h"

/// Mail that the POP3 client fetches. It gathers in one temporary file, each message after a "From " line
/// of the client's, and then goes into its area at once. `verbosity` is the client's trace level.
namespace zorv {

/// Copies a message from the socket up to its end mark, undoubling dots and quoting "From ". Returns the
/// number of lines, or -1. May wait.
int pop_receive_message(int socket, pc::File& file, int verbosity);

/// Waits for the area as long as it takes, then stores all of the file's messages, or none.
bool pop_store_message(std::string_view area, pc::File& messages, int verbosity);

}  // namespace zorv
