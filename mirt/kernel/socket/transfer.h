#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/drive.h"

/// Whole files over sockets, in ASCII or binary mode. A transfer leaves the socket in the mode it set.
///
/// Verbosity 3 shows a "#" for every 1000 bytes on the process's output, 4 the running total; any other
/// value shows no progress. With a verbosity other than 0 a newline ends the transfer there.
///
/// With `idle_ms` each wait for the peer is limited to that long, by the process's alarm, and a wait that
/// runs out fails the transfer; the alarm is stopped at the end. 0 sets no limit and leaves the alarm.
namespace mirt {

/// Sends the rest of the file. Returns the bytes sent, or -1. May wait.
long send_file_over_socket(pc::File& file, int s, bool binary, int verbosity, uint32_t idle_ms = 0);

/// Receives until the end of the stream, into the file or else to the process's output. Returns the
/// bytes received, or -1, also when the stream was cut short or the file could not be written. May wait.
long receive_file_from_socket(pc::File* file, int s, bool binary, int verbosity, uint32_t idle_ms = 0);

/// Reads text that ends with a line ".", in pieces of at most `size` - 1 characters. Each piece goes to
/// `take`, with whether it begins a line, and the dot that the sender put before a line that begins
/// with one is taken off. True at the end mark, false when the input ended first. May wait.
bool receive_dotted_text(int s, size_t size,
                         const std::function<void(std::string& piece, bool line_start)>& take);

/// 1 when one of the first 512 bytes has its high bit set, else 0. Leaves the file at its start.
int file_is_binary(pc::File& file);

}  // namespace mirt
