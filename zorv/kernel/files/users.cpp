#include "zorv/kernel/files/users.h"

#include <algorithm>

#include "platform/machine.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

/// In the order of `PermissionWord`.
constexpr std::string_view permission_words[] = {"ftpperm",  "ax25perm", "nrperm", "tcpperm",
                                                 "linkperm", "confperm", "pppperm"};
constexpr std::string_view universal_word = "univperm";

constexpr size_t longest_default_name = 8;
constexpr size_t ppp_entry_size = 128;
constexpr uint32_t default_sysop_permissions = 0x407F;

/// Permissions of -1 lock a user out; they do not grant everything.
constexpr uint32_t locked_out = UINT32_MAX;

bool names_a_default(std::string_view name) {
  return equal_nocase(name, universal_word) ||
         std::any_of(std::begin(permission_words), std::end(permission_words),
                     [&](std::string_view word) { return equal_nocase(name, word); });
}

struct Entry {
  std::string fields;  ///< the line after the name
  bool is_default;
};

std::optional<Entry> find_entry(std::string_view name, PermissionWord service) {
  pc::File users = fopen_guarded(paths.Userfile, "r");
  // Else a caller could pick the rights meant for another service's users by taking its word for a name.
  const bool may_be_listed = !names_a_default(name);
  std::optional<Entry> for_service, for_all;
  while (const auto line = users.read_line()) {
    const std::string_view text = skip_white(strip_eol(*line));
    const size_t name_end = text.find_first_of(" \t");
    if (text.starts_with('#') || name_end == text.npos) continue;
    const std::string_view listed = text.substr(0, name_end);
    const auto entry = [&](bool is_default) {
      return Entry{std::string(skip_white(text.substr(name_end))), is_default};
    };
    if (may_be_listed && equal_nocase(listed, name)) return entry(false);
    if (equal_nocase(listed, permission_words[static_cast<size_t>(service)])) for_service = entry(true);
    if (equal_nocase(listed, universal_word)) for_all = entry(true);
  }
  // The part that could not be read may list the user, with fewer rights than the default.
  if (users.failed()) return std::nullopt;
  return for_service ? for_service : for_all;
}

std::optional<UserRights> environment_sysop(std::string_view name, std::string_view password) {
  if (pc::environment("VEKSYSOP") != name || pc::environment("VEKPASSWD") != password) return std::nullopt;
  const auto privileges = pc::environment("VEKPRIVS");
  return UserRights{.permissions = privileges ? parse_permissions(*privileges) : default_sysop_permissions,
                    .granted_paths = pc::environment("VEKPATH").value_or("")};
}

std::string granted_path_form(std::string_view text) {
  std::string granted = to_path_form(text);
  std::replace(granted.begin(), granted.end(), '\t', ' ');
  std::replace(granted.begin(), granted.end(), '=', '\t');
  return granted;
}

}  // namespace

uint32_t parse_permissions(std::string_view word) {
  return starts_with_nocase(word, "0x") ? parse_hex_long(word.substr(2))
                                        : static_cast<uint32_t>(parse_decimal(word));
}

std::optional<UserRights> user_permissions_lookup(std::string_view name,
                                                  std::optional<std::string_view> password,
                                                  PermissionWord service, size_t buffer_size) {
  if (password) {
    if (auto sysop = environment_sysop(name, *password)) return sysop;
  }
  const auto entry = find_entry(name, service);
  if (!entry) return std::nullopt;
  if (entry->is_default && name.size() > longest_default_name && service != PermissionWord::ftpperm) {
    return std::nullopt;
  }

  std::string_view fields = entry->fields;
  const std::string_view stored_password = next_word(fields);
  const bool anonymous = stored_password == "*";
  if (password && !anonymous && *password != stored_password) return std::nullopt;

  const std::string_view granted = skip_white(fields);
  const auto words = split_words(granted);
  if (words.size() < 2 || granted.size() >= buffer_size) return std::nullopt;
  const uint32_t permissions = parse_permissions(words[1]);
  if (permissions == locked_out) return std::nullopt;
  return UserRights{
      .permissions = permissions, .anonymous = anonymous, .granted_paths = granted_path_form(granted)};
}

std::optional<PppUser> ppp_user_lookup(std::string_view name) {
  const auto entry = find_entry(name, PermissionWord::pppperm);
  if (!entry || entry->fields.size() >= ppp_entry_size) return std::nullopt;
  const auto words = split_words(entry->fields);
  if (words.size() < 3) return std::nullopt;
  return PppUser{.password = words[0],
                 .permissions = parse_permissions(words[2]),
                 .address = words.size() > 3 ? words[3] : ""};
}

}  // namespace zorv
