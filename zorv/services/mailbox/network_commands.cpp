// The users' window on the network: routes, stations heard, and the node's other servers.

#include "zorv/features.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/net/ax25/heard.h"
#include "zorv/net/ip/listings.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/finger/finger.h"
#include "zorv/services/mailbox/gateway.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/ttylink/ttylink.h"

namespace zorv {
namespace {

int telnet_to(mbox_session& session, const std::string& host, uint16_t port, std::string first_text) {
  session.gateway_text = std::move(first_text);
  const std::string words[] = {"telnet", host, std::to_string(port)};
  return mbox_telnet_command(words, &session);
}

}  // namespace

int mbox_iproute_command(Args, mbox_session* session) {
  return session->has(privilege::no_lists) ? deny_permission() : print_public_routes();
}

int mbox_iheard_command(Args, mbox_session* session) {
  return session->has(privilege::no_lists) ? deny_permission() : print_ip_heard();
}

int mbox_jheard_command(Args argv, mbox_session* session) {
  if (session->has(privilege::no_lists)) return deny_permission();
  std::string text;
  if (argv.size() < 2) {
    for (const auto& port : interfaces()) {
      if (is_open_to(*port, *session) && (port->flags & iface_flag::ax25_heard))
        text += ax25_heard_text(*port);
    }
  } else if (const iface* port = find_iface_by_name(argv[1]); port && is_open_to(*port, *session)) {
    text = ax25_heard_text(*port);
  } else {
    text = strprintf("Interface \"%s\" unknown\n", argv[1].c_str());
  }
  out_put_string(text);
  return 0;
}

int mbox_operator_command(Args, mbox_session* session) {
  if (!mailbox_settings.attend) {
    out_put_string("The sysop is unavailable just now. Try again later.\n");
    return 0;
  }
  session->state = MailboxState::chatting;
  return telnet_to(*session, station.hostname, ttylink_port,
                   strprintf("*** MBOX Chat with %s\n", session->name.c_str()));
}

int mbox_finger_command(Args argv, mbox_session* session) {
  if (argv.size() > 2) {
    out_put_string("Usage: F user@host  or  F @host  or  F user.\n");
    return 0;
  }
  const std::string query = argv.size() > 1 ? argv[1] : "";
  const size_t at = query.find('@');
  const std::string host = at == query.npos ? station.hostname : query.substr(at + 1);
  return telnet_to(*session, host, finger_port, query.substr(0, at) + '\n');
}

int mbox_convers_command(Args argv, mbox_session* session) {
  if (session->has(privilege::no_convers)) return deny_permission();
  if (!mailbox_settings.convers) {
    out_put_string("Mailbox Convers server not enabled\n");
    return 0;
  }
  session->state = MailboxState::convers;
  const Socket connection = session->socket;
  log_event(connection, "MBOX CONVERS: %s", session->name.c_str());
  if constexpr (features::convers)
    convers_enter_from_mailbox(connection, session->name, argv.size() > 1 ? argv[1] : "");
  return 0;
}

}  // namespace zorv
