#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/services/ftp/protocol.h"
#include "platform/drive.h"

/// The FTP server: logins and rights from the users file, transfers over data connections that the
/// server makes to the client's port (active mode only).
namespace mirt {

/// One per control connection, held by its "ftpserv" process.
struct ftp_session {
  int input = -1;   ///< the control connection, as read
  int output = -1;  ///< and as written; the same socket when the listener starts the session
  Socket data;      ///< while a transfer runs
  int type = ftp_type::ascii;
  pc::File file;                    ///< of the transfer in progress
  socket_address data_address;      ///< the client's data port: its own address and port 20 until PORT
  std::optional<std::string> user;  ///< none until USER; an empty name is looked up like any other
  /// The user's path groups and current directory; both empty until PASS has logged the user in.
  std::string paths;
  std::string directory;

  bool logged_in() const { return !paths.empty() && !directory.empty(); }
};

/// `ftptdisc [seconds]`: how long a connection may be idle, also within a transfer; 0 for no limit.
extern int32_t ftp_idle_seconds;
int ftptdisc_command(Args argv);

/// `start ftp [port]` as the process "FTP listener", and `stop ftp`.
int ftp_start(Args argv);
int ftp_stop(Args argv);

/// The data side of a transfer of the session's file, which is closed at the end: the data connection
/// to the client is made, the file moved in the session's type, and the outcome told on the control
/// connection. `word` and `path` are for the 150 reply. May wait.
void ftp_send_file(ftp_session& session, const char* word, const std::string& path, int64_t offset);
void ftp_receive_file(ftp_session& session, const char* word, const std::string& path);

/// The idle limit in milliseconds; 0 for none, and always in mirt4.
uint32_t ftp_idle_ms();

/// The server on one connection, read from `input` and answered on `output`. May wait.
void ftp_serve(int input, int output);

}  // namespace mirt
