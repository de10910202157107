// The servers that stations reach over AX.25.

#include <vector>

#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/listener.h"

namespace zorv {
namespace {

struct ServerRow {
  uint16_t classes;  ///< the `accept_class` bits that it serves
  Ax25Server server;
};

/// The first row that fits serves the link, so the mailbox, which takes every class, comes last.
const std::vector<ServerRow> servers = {};

}  // namespace

const Ax25Server* ax25_server_for(uint16_t link_class) {
  for (const ServerRow& row : servers) {
    if (row.server.body && (row.classes & link_class)) return &row.server;
  }
  return nullptr;
}

}  // namespace zorv
