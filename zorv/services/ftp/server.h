#pragma once

#include <optional>
#include <string>

#include "zorv/kernel/core/timer.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/ftp/protocol.h"

namespace zorv {

struct FtpServerSettings {
  uint32_t tdisc = 0;       ///< seconds of silence after which a client is dropped; 0 for never
  int16_t max_servers = 0;  ///< 0 for no limit
  bool lzw = true;

  uint32_t idle_limit_ms() const { return seconds_to_ms(tdisc); }
};
inline FtpServerSettings ftp_server_settings;

/// One control connection.
struct ftp_server_session {
  Socket control;
  uint32_t client_address = 0;
  uint16_t data_port = ftp_data_port;  ///< the client's, for active transfers
  Socket passive;                      ///< listens after PASV, for the next transfer
  FtpType type = FtpType::ascii;

  std::optional<std::string> user;
  bool logged_in = false;
  bool quiet = false;  ///< the password began with "-": no greeting or directory texts
  std::string granted_paths;
  std::string directory;

  std::optional<LzwTerms> compress_next;
};

/// What a transfer is called in its 150 reply, and whether it goes on with one that was broken off.
struct FtpRequest {
  const char* word;
  std::string path;
  bool resume = false;
  /// A first line of the 150 reply. It goes out only with the 150, so that a 425 never follows it alone.
  std::string warning;
};

/// Make the data connection, move the file and give the replies. May wait.
void ftp_send_file(ftp_server_session& session, const FtpRequest& request, pc::File file);
void ftp_receive_file(ftp_server_session& session, const FtpRequest& request, pc::File file);

}  // namespace zorv
