// Who a user is: by callsign, by name and password, or on the word of another mailbox.

#include <algorithm>

#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/users.h"
#include "zorv/kernel/socket/ax25_socket.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/path.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/session.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/mailbox/user_record.h"

namespace zorv {
namespace {

constexpr int login_attempts = 3;
constexpr char control_d = 4;

/// A name becomes the name of an area's files, and a key in the users database.
bool is_valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), valid_filename_char);
}

std::string without_ssid(const std::string& call) { return call.substr(0, call.find('-')); }

void grant(mbox_session& session, const std::optional<UserRights>& rights) {
  session.privileges = rights ? rights->permissions : 0;
  session.granted_paths = rights ? rights->granted_paths : "";
}

/// Nobody goes on the air without a callsign.
void take_callsign(mbox_session& session, std::string_view name) {
  const auto call = ax25_text_to_addr(name);
  session.call = call.value_or(Callsign{});
  if (!call || std::none_of(name.begin(), name.end(), is_digit)) {
    session.privileges &= ~(privilege::ax25_gateway | privilege::netrom_gateway);
  }
}

bool port_admits(const iface& port, const mbox_session& session) {
  const bool bbs = session.has(privilege::bbs);
  if (port.flags & (iface_flag::no_ax25_logins | (bbs ? iface_flag::users_only : iface_flag::bbs_only))) {
    return false;
  }
  return session.is_sysop() || !(port.flags & iface_flag::sysop_only);
}

bool log_in_by_callsign(mbox_session& session, const Callsign& caller) {
  const AXCB* link = sock_ax25_link(session.socket);
  const std::string name = to_lower(without_ssid(ax25_addr_to_text(caller)));
  if (!link || !link->iface || !is_valid_name(name)) return false;

  session.name = name;
  session.call = caller;
  session.call[ssid_index] &= ~ssid_bits::last_address;
  grant(session, user_permissions_lookup(name, std::nullopt, PermissionWord::ax25perm));
  return port_admits(*link->iface.get(), session);
}

/// The client stops echoing while it believes that the mailbox does.
std::optional<std::string> ask_password(mbox_session& session) {
  const Socket socket = session.socket;
  out_put_string("Password: " + telnet::command(telnet::will, telnet::option_echo));
  session.telnet_options.settle(telnet::option_echo, true);
  sock_set_mode(socket, SocketMode::binary);
  if (mbox_getline(session) == LineInput::ended) return std::nullopt;

  out_put_string(telnet::command(telnet::wont, telnet::option_echo));
  session.telnet_options.settle(telnet::option_echo, false);
  discard_queued_input();
  sock_set_mode(socket, SocketMode::ascii);
  out_put_char('\n');
  return std::exchange(session.line, "");
}

bool check_password(mbox_session& session, const std::string& password) {
  const auto rights = user_permissions_lookup(session.name, password, PermissionWord::tcpperm);
  if (!rights) {
    out_put_string("Login incorrect\n");
    log_event(session.socket, "MBOX Login failed: %s", session.name.c_str());
    session.name.clear();
    return false;
  }
  if (rights->anonymous) {
    // Any word lets a guest in, so this one is no secret but the way in which guests say who they are.
    log_event(session.socket, "MBOX login: %s Password: %s", session.name.c_str(), password.c_str());
  } else {
    log_event(session.socket, "MBOX login: %s", session.name.c_str());
  }
  grant(session, rights);
  take_callsign(session, session.name);
  return true;
}

bool log_in_by_password(mbox_session& session) {
  out_put_string(strprintf("\nZORV (%s)\n\n", station.hostname.c_str()) + mailbox_settings.tmsg);
  for (int attempt = 0; attempt < login_attempts; ++attempt) {
    out_put_string("login: ");
    if (mbox_getline(session) == LineInput::ended || session.line.starts_with(control_d)) return false;
    const std::string name = to_lower(session.line.substr(0, longest_login_name));
    if (!is_valid_name(name)) continue;

    session.name = name;
    const auto password = ask_password(session);
    if (!password) return false;
    if (check_password(session, *password)) return true;
  }
  return false;
}

/// Without a password, only the operator's trust in the caller opens an account that has one.
bool may_link(const mbox_session& session, const std::optional<UserRights>& target) {
  if (session.has(privilege::no_linked_to)) return false;
  return session.has(privilege::bbs | privilege::sysop) || (target && target->anonymous);
}

void become(mbox_session& session, const std::string& call, const std::optional<UserRights>& rights) {
  constexpr uint32_t lasting_restrictions = privilege::no_send | privilege::no_read |
                                            privilege::no_third_party | privilege::no_convers |
                                            privilege::no_lists;
  // The marks in the current area are the old user's, and must be written under that name.
  write_last_read(session);
  close_area(session);
  session.area = {};
  update_user_record(session);
  forget_user_record(session);

  const uint32_t restrictions = session.privileges & lasting_restrictions;
  session.name = without_ssid(call);
  grant(session, rights);
  take_callsign(session, call);
  session.privileges |= restrictions;
  if (mailbox_settings.password.empty()) session.privileges &= ~privilege::sysop;
}

}  // namespace

bool mbox_login(mbox_session& session) {
  const auto peer = sock_get_peer_name(session.socket);
  const Family family = peer ? peer->family : Family::local;
  session.family = family == Family::ax25       ? MailboxFamily::ax25
                   : family == Family::internet ? MailboxFamily::tcp
                                                : MailboxFamily::local;
  session.telnet = family != Family::ax25;
  const bool known =
      session.telnet ? log_in_by_password(session) : log_in_by_callsign(session, peer->callsign);
  return known && !session.has(privilege::excluded);
}

int mbox_linked_command(Args argv, mbox_session* session) {
  if (argv.size() < 4 || argv[1] != "linked" || argv[2] != "to") {
    // Any other line of stars from a mailbox, such as "*** Done", is its last.
    return session->flags.bbs && argv.size() > 1 ? mbox_result::leave : -1;
  }

  const std::string call = to_lower(argv[3].substr(0, longest_login_name));
  const std::string name = without_ssid(call);
  const auto rights = user_permissions_lookup(name, std::nullopt, PermissionWord::linkperm);
  if (name.empty() || !is_valid_name(call) || !may_link(*session, rights)) {
    log_event(session->socket, "MBOX LINKED: %s permission denied", session->name.c_str());
    return deny_permission();
  }

  log_event(session->socket, "MBOX LINKED: %s changed to %s", session->name.c_str(), call.c_str());
  become(*session, call, rights);
  if (session->has(privilege::excluded)) return mbox_bye_command(argv, session);
  load_user_record(*session);
  out_printf("Oh, hello %s.\n", name_to_greet(*session).c_str());
  change_area(*session, session->name);
  return 0;
}

}  // namespace zorv
