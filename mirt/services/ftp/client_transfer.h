#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mirt/services/ftp/client.h"
#include "platform/drive.h"

/// The FTP client's transfers, for its subcommands.
namespace mirt {

/// What a transfer moves: a file, or with none the session's screen.
struct transfer {
  const char* word;
  std::string remote;  ///< empty for none
  std::optional<std::string> local;
  std::optional<int64_t> offset;
  int type;
  bool sending;
  pc::File* listing = nullptr;  ///< names into a file that is open already
};

/// The steps that every transfer shares: the data port, TYPE and PORT, the command, the data and the
/// final reply. Returns true when it succeeded. May wait.
bool run_transfer(ftp_client& client, const transfer& t, pc::File* outgoing);

/// RETR, LIST, NLST or REST into the local file, or to the screen without one; names into `listing`
/// when it is given. LIST and NLST always go in type ASCII. May wait.
bool ftp_receive(ftp_client& client, const char* word, std::string remote, std::optional<std::string> local,
                 std::optional<int64_t> offset = std::nullopt, pc::File* listing = nullptr);

/// STOR of the local file under the remote name. May wait.
bool ftp_send_file(ftp_client& client, const std::string& local, const std::string& remote);

}  // namespace mirt
