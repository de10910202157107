#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The users file (`paths.Userfile`), shared by FTP, the mailbox, convers and PPP. Its lines are
///
///     name password path permissions [address]
///
/// A user who is not listed gets the line named for the service, or else the "univperm" line.
namespace zorv {

/// The names of the services' default lines.
enum class PermissionWord { ftpperm, ax25perm, nrperm, tcpperm, linkperm, confperm, pppperm };

struct UserRights {
  uint32_t permissions = 0;  ///< each service defines its own bits
  bool anonymous = false;    ///< the password field is "*"

  /// The line from the path on: groups of "dir;dir permissions", with tabs as blanks, "=" as a tab, and
  /// backslashes and dots as slashes. For the sysop of the environment it is VEKPATH, as it stands.
  std::string granted_paths;
};

/// Nothing for an unknown user, a wrong password, a malformed line, or granted paths of `buffer_size`
/// characters or more. Without a password none is checked, and the sysop of the environment (VEKSYSOP,
/// VEKPASSWD, VEKPATH, VEKPRIVS) is never matched. An empty password is compared like any other.
std::optional<UserRights> user_permissions_lookup(std::string_view name,
                                                  std::optional<std::string_view> password,
                                                  PermissionWord service, size_t buffer_size = 128);

/// A permission number: decimal, or hexadecimal after "0x".
uint32_t parse_permissions(std::string_view word);

struct PppUser {
  std::string password;
  uint32_t permissions = 0;
  std::string address;  ///< the host name or address to give the peer, for the caller to resolve; or empty
};

/// The user's line, or the default for PPP. No password is checked.
std::optional<PppUser> ppp_user_lookup(std::string_view name);

}  // namespace zorv
