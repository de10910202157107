// Who a mailbox user is: a station by its call, anyone else by name and password.

#include <optional>

#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/release.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/mailbox/mbox_process.h"
#include "mirt/services/users/users.h"

namespace mirt {
namespace {

constexpr size_t name_length = 19;
constexpr size_t path_size = 128;
constexpr char will_echo[] = {'\xff', '\xfb', '\x01'};
constexpr char wont_echo[] = {'\xff', '\xfc', '\x01'};

/// The SSID bits inverted, as the mailbox keeps a user's call.
Ax25Address inverted_ssid(Ax25Address address) {
  ax25_addr_set_ssid(address.data(), 15 - ax25_addr_ssid(address.data()));
  return address;
}

/// What the users file said of the user: its bits, or -1 when neither the name nor "bbs" is in it;
/// the path list; how the password was taken; and whether a wrong one refuses the login.
struct Admission {
  int permissions = -1;
  std::string paths;
  int mode = password_ignored;
  bool refused = false;
};

Admission look_up(const std::string& name, const std::string& password, int mode) {
  Admission admission;
  admission.mode = mode;
  admission.permissions = user_permissions_lookup(name, password, admission.paths, path_size, admission.mode);
  return admission;
}

/// A station is known by its call without SSID, and checked by it alone.
Admission ax25_login(mbox_session& record, const socket_address& peer) {
  record.user_address = inverted_ssid(peer.callsign);
  log_event(record.socket, "MBOX open");
  const std::string call = ax25_addr_to_text(peer.callsign);
  record.name = to_lower(call.substr(0, call.find('-')));
  Admission admission = look_up(record.name, "", password_ignored);
  if (admission.permissions == -1) admission = look_up("bbs", "", password_ignored);
  return admission;
}

/// Asks until a name comes that is not blank: its first 19 characters, or none when the connection
/// was lost.
std::optional<std::string> read_login_name(int s) {
  std::string line;
  std::string_view name;
  do {
    out_put_string("Login (Call): ");
    sock_flush(s);
    if (mbox_getline(s, &line, line_size, -1) == -1) return std::nullopt;
    name = skip_white(line);
  } while (name.empty());
  return std::string(name.substr(0, name_length));
}

/// Reads the password with the far end's echo off; none when the connection was lost.
std::optional<std::string> read_password(int s) {
  out_put_string("Password: ");
  sock_put_string(s, std::string_view(will_echo, sizeof will_echo));
  sock_flush(s);
  const int mode_before = sock_set_mode(s, sock_mode::binary);
  std::string password;
  const int got = mbox_getline(s, &password, line_size, -1);
  if (got != -1) sock_put_string(s, std::string_view(wont_echo, sizeof wont_echo));
  sock_set_mode(s, mode_before);
  if (got == -1) return std::nullopt;
  out_put_string("\n");
  sock_flush(s);
  mbox_drop_input(s);
  return password;
}

/// A name and a password over telnet. A name that the users file lacks comes in as a guest, through
/// the "bbs" entry when there is one. None when the connection was lost.
std::optional<Admission> telnet_login(mbox_session& record) {
  const int s = record.socket;
  record.state = mbox_state::login;
  out_printf(release::mirt4 ? "\nMIRT (%s)\n" : "MIRT (%s)\n", host_text().c_str());
  const std::optional<std::string> name = read_login_name(s);
  if (!name) return std::nullopt;
  record.name = to_lower(*name);
  const bool is_call = ax25_text_to_addr(record.user_address, *name) != -1;
  const std::optional<std::string> password = read_password(s);
  if (!password) return std::nullopt;
  Admission admission = look_up(record.name, *password, password_checked);
  if (admission.permissions != -1) {
    admission.refused = admission.mode == password_wrong;
    record.guest = admission.mode == password_any ? guest_any_password : guest_none;
  } else {
    admission = look_up("bbs", "", password_ignored);
    record.guest = admission.mode == password_any ? guest_any_password : guest_bbs;
  }
  // A guest is no station: it goes out under the node's own call.
  if (!is_call || record.guest != guest_none) record.user_address = ax25_mycall;
  record.user_address = inverted_ssid(record.user_address);
  log_event(s, "MBOX open %s %s", record.name.c_str(),
            record.guest == guest_any_password ? password->c_str() : "");
  return admission;
}

}  // namespace

int mbox_login(mbox_session& record) {
  socket_address peer;
  int length = 16;
  record.peer_family =
      sock_get_peer_name(record.socket, &peer, &length) == 0 && length > 0 ? peer.family : sock_family::local;
  const std::optional<Admission> admitted =
      record.peer_family == sock_family::ax25 ? ax25_login(record, peer) : telnet_login(record);
  if (!admitted) return -1;
  if (admitted->permissions == -1) {
    record.permissions = 0;
    record.path.reset();
  } else {
    record.permissions = admitted->permissions;
    record.path = admitted->paths;
  }
  return admitted->refused || (record.permissions & permit_refused) ? -1 : 0;
}

}  // namespace mirt
