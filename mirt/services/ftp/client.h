#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/services/ftp/protocol.h"

/// The console's FTP client: a session of its own that logs in and then reads "ftp> " lines. Transfers
/// are made by listening on a data port and announcing it with PORT.
namespace mirt {

namespace ftp_direction {
constexpr int idle = 0;
constexpr int sending = 1;
constexpr int receiving = 2;
}  // namespace ftp_direction

/// One per FTP session, held by the process of its `ftp` command; the session's client block points
/// to it, and `abort` acts through it.
struct ftp_client {
  session_entry* session = nullptr;  ///< whose network socket is the control connection
  Socket data;                       ///< while a transfer runs
  int direction = ftp_direction::idle;
  uint16_t verbose = 2;  ///< 2 and above shows every reply line; 3 adds hash marks
  int16_t batch = 0;     ///< commands before a transfer go without waiting for their replies
  bool aborted = false;
  int type = ftp_type::ascii;
  int server_type = -1;  ///< the type that the server last accepted; none at first
  int byte_size = 8;
  std::optional<std::string> password;  ///< from the login file
};

/// The type that new sessions start in, as `ftype` keeps it.
extern int ftp_initial_type;
extern int ftp_initial_byte_size;

/// `ftp <host> [port]`. May wait.
int ftp_command(Args argv);
/// `abort [session]`: stops the running transfer of an FTP session.
int abort_command(Args argv, session_entry* previous);
/// `ftype [a|b|i|l <bytesize>]`.
int ftype_command(Args argv);

/// Reads one reply, showing its lines as the verbose level says: its code, or -1 when the connection
/// has ended. May wait.
int ftp_read_reply(ftp_client& client, int lowest_code = 200);

/// The local name for a remote one that mget fetches: only what follows the last slash, backslash or
/// colon (for names from an '@' file, also any of "[]<>,?#~()&%"), cut at its second dot. Empty when
/// nothing is left.
std::string ftp_local_name(std::string name, bool from_file);

/// Runs a typed line: the reply code that drives the dialogue, 0 or 1. May wait.
int ftp_run_line(ftp_client& client, const std::string& line);

}  // namespace mirt
