#pragma once

#include <optional>
#include <string>

#include "zorv/kernel/command/command.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/services/ftp/protocol.h"

/// The console's FTP client. All of it may wait.
namespace zorv {

struct FtpTypeChoice {
  FtpType type = FtpType::ascii;
  int byte_size = 8;  ///< of the logical type
};

/// What a new session starts with.
struct FtpClientSettings {
  FtpTypeChoice type;
  bool lzw = true;
};
inline FtpClientSettings ftp_client_settings;

/// Each level shows what those below it do. Refusals are always shown.
namespace ftp_verbosity {
constexpr uint16_t totals = 1;
constexpr uint16_t replies = 2;
constexpr uint16_t hashes = 3;
constexpr uint16_t byte_count = 4;  ///< in place of the hashes
}  // namespace ftp_verbosity

enum class FtpDirection { none, sending, receiving };

struct ftp_client_session {
  session_entry& session;  ///< whose network socket is the control connection
  FtpDirection direction = FtpDirection::none;
  uint16_t verbosity = ftp_verbosity::byte_count;
  bool batch = false;  ///< commands are sent without waiting for each reply
  bool aborted = false;
  bool lzw = ftp_client_settings.lzw;
  FtpTypeChoice wanted = ftp_client_settings.type;
  FtpType type_sent = FtpType::ascii;
  std::string last_reply;
  std::optional<std::string> stored_password;
  dir_state local = console_directory;
};

/// Gives a variable another value within a scope.
template <class T>
class Override {
 public:
  Override(T& variable, T value) : variable_(variable), before_(std::exchange(variable, value)) {}
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;
  ~Override() { variable_ = before_; }

 private:
  T& variable_;
  T before_;
};

/// Reads and shows replies until one has at least that code. Returns it, or -1.
int ftp_read_reply(ftp_client_session& client, int lowest_code = 200);

/// Sends a line and returns the code of the final reply, or -1.
int ftp_send_command(ftp_client_session& client, const std::string& line);

/// RETR, RSME, LIST or NLST into the local file, or without one to the screen. These return success.
bool ftp_receive_file(ftp_client_session& client, const std::string& command, const std::string& remote,
                      const std::string& local);
bool ftp_send_file(ftp_client_session& client, const std::string& remote, const std::string& local,
                   bool resume);

/// NLST into a file that is open already.
bool ftp_receive_names(ftp_client_session& client, const std::string& pattern, pc::File& into);

/// Runs a line that the user has typed. Returns a reply code, 0 or 1; -1 when it is for the server.
int ftp_run_command(ftp_client_session& client, std::string_view line);

}  // namespace zorv
