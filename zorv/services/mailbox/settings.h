#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct mbox_alias {
  std::string name;  ///< in upper case
  std::string expansion;
};

/// What the `mbox` subcommands of the same names set. `haddress` is `hierarchical_address` in
/// store/bid_history.h, `ifilter` is in `ax25_settings`, and the ports' flags are on the interfaces.
struct MailboxSettings {
  int16_t maxusers = 0;  ///< 0 is no limit
  uint32_t tdisc = 0;    ///< seconds for which a user may be idle; 0 is no limit
  std::string tmsg;      ///< shown before "login:"
  std::string password;  ///< for sysop mode; without one there is no challenge

  bool attend = false;  ///< users may call the operator
  bool convers = true;
  bool secure = false;  ///< only AX.25 users may use the AX.25 gateway
  bool newmail = true;
  bool ask_to_register = true;
  bool nrid = false;  ///< new users get the node's callsign in their prompt
  bool sendquery = true;
  bool nobid = false;  ///< another mailbox may send a bulletin without an ID

  std::vector<mbox_alias> aliases;  ///< newest first
  bool showalias = false;

  // For forwarding.
  bool header = false;  ///< add an R: line, with the three texts below
  std::string qth;
  std::string fwdinfo;
  std::string zipcode;
  bool smtptoo = false;
  bool trace = false;
};
inline MailboxSettings mailbox_settings;

/// `tdisc`, for an `Alarm`.
uint32_t mbox_idle_limit_ms();

/// The alias of that name, in either case; or null. Good until a wait.
mbox_alias* find_mbox_alias(std::string_view name);

/// -1 when the output fails. May wait.
int print_mbox_aliases();

}  // namespace zorv
