#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "platform/drive.h"

/// Fetching mail over TCP, the servers' side: the POP3 server, and the users file and the writing of a mail
/// file that the POP servers share.
namespace mirt {

/// 1 when "/popusers" has a line "user:password:" for exactly this user and password, else 0 (also when
/// the file cannot be read).
int popusers_check(std::string_view user, std::string_view password);

/// 1 when the mail file at `path` is now larger than `folder_size`, its size when the session opened
/// it. When the file cannot be examined "Unable to get old mail folder's status" goes to the socket after the
/// protocol's error prefix, and it gives 0.
int pop_folder_grew(int socket, std::string_view path, int64_t folder_size,
                    std::string_view error_prefix = "-ERR ");

/// What became of writing a user's mail file again.
enum class FolderRewrite {
  written,
  failed,           ///< not locked, written by someone else meanwhile, or not written
  status_reported,  ///< its status could not be had, and the client has been told
  new_mail_unread,  ///< the mail that came after the session opened it could not be read
};

/// A session's mail file, to be written again from the session's copy.
struct pop_folder_rewrite {
  int socket;
  std::string_view user;
  int64_t folder_size;  ///< the file's size when the session opened it
  std::string_view error_prefix;
  size_t piece_size;  ///< the most of a line that is read at once
  /// False when the session keeps nothing of its copy: the file is then removed, unless mail came.
  bool keeps_any;
  /// Writes what the session keeps of its copy; false when that failed.
  std::function<bool(pc::File& out)> keep;
};

/// Under the user's lock, writes the mail file again: what `keep` writes, then the mail that came since
/// the session opened it. A file that is left empty is removed. May wait.
FolderRewrite pop_rewrite_folder(const pop_folder_rewrite& rewrite);

/// The POP3 server on one connection, reading from `input` and answering on `output`. The listener gives
/// the connection's one socket as both; a caller may give a socket to read and another to write. May wait.
void pop3_serve(int input, int output);

/// `start pop3 [port]`, `stop pop3`.
int pop3_start(Args argv);
int pop3_stop(Args argv);

}  // namespace mirt
