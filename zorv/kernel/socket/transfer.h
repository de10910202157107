#pragma once

#include <cstdint>
#include <functional>

#include "platform/drive.h"

/// Files over sockets. A transfer leaves the socket in the mode that it used.
namespace zorv {

/// What is shown on the process's output: a "#", or the running total, for every 1000 bytes.
enum class Progress { none, hashes, byte_count };

/// Stops a text after each page.
struct Paging {
  int page_lines = 0;  ///< 0 is no paging

  /// Asks the user, and returns the answer's first character or -1. That or "q" ends the text, an end of
  /// line allows one more line, and anything else a page.
  std::function<int()> prompt;
};

/// Sends the rest of the file. Returns the bytes sent, or -1. May wait.
int64_t send_file_over_socket(pc::File& file, int s, bool binary, Progress progress = Progress::none,
                              const Paging& paging = {});

/// Receives until the peer closes, into the file or else to the process's output. Returns the bytes
/// received, or -1. May wait.
int64_t receive_file_from_socket(pc::File* file, int s, bool binary, Progress progress = Progress::none);

/// Whether a byte among the first 512 has its high bit set. Leaves the file at its start.
bool file_is_binary(pc::File& file);

/// These two count the bytes on disk, in text mode too. The first leaves the file at its end, and the
/// second after the bytes that it summed.
int64_t file_length(pc::File& file);
uint32_t file_checksum(pc::File& file, int64_t count);

}  // namespace zorv
