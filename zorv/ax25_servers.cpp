// The servers that stations reach over AX.25.

#include "zorv/features.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/listener.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/ttylink/ttylink.h"

namespace zorv {
namespace {

struct ServerRow {
  uint16_t classes;  ///< the `accept_class` bits that it serves
  Ax25Server server;
};

/// The first row that fits serves the link, so the mailbox, which takes every class, comes last.
constexpr ServerRow servers[] = {
    {accept_class::convers, {"CONVERS Server", 1048, features::convers ? convers_ax25_server : nullptr}},
    {accept_class::ttylink, {"TTYLINK Server", 2048, ttylink_ax25_server}},
    {0xffff, {mailbox_process_name, mailbox_stack_words, mailbox_server}},
};

}  // namespace

const Ax25Server* ax25_server_for(uint16_t link_class) {
  for (const ServerRow& row : servers) {
    if (row.server.body && (row.classes & link_class)) return &row.server;
  }
  return nullptr;
}

}  // namespace zorv
