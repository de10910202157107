#pragma once

#include <optional>
#include <string>

#include "zorv/kernel/core/socket_handle.h"
#include "zorv/services/store/recipient.h"

namespace zorv {

struct smtp_connection {
  int socket = -1;
  std::optional<std::string> helo;
  std::string sender;
  RecipientList recipients;

  /// Whether the peer says that it is this node, as our own client does.
  bool from_this_host() const;
};

/// The body of the process that serves one connection.
void smtp_server(Socket socket);

enum class DataResult {
  taken,  ///< it is on the disk, or was a bulletin that we have already
  connection_lost,
  not_stored,
};

/// Asks for the message, delivers it, and only then answers. May wait.
DataResult smtp_receive_data(const smtp_connection& connection);

}  // namespace zorv
