/*
 * Turns a local name into the recipients it stands for. The members come from the alias file or,
 * when that cannot be opened, from the mailbox records of the domain system. Members go into the
 * list as they are, and a local one is marked as shadowed if rewriting or a second alias lookup
 * would change it.
 */
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/services/mail/address.h"

namespace zorv {
namespace {

using Members = std::vector<std::string>;

constexpr std::string_view separators = " \t,";

/// An alias is its name and its members, and goes on over the lines that begin with white space.
std::optional<Members> members_in_file(pc::File& aliases, std::string_view name) {
  std::optional<Members> members;
  while (const auto text = aliases.read_line()) {
    std::string_view line = strip_eol(*text);
    if (line.empty() || line.front() == '#') continue;
    if (!is_space(line.front())) {
      if (members) break;
      // For "staff joe, ann" and the name "staff" this leaves "joe, ann" to be split below. A name
      // with nothing after it is still an alias, with an empty list.
      if (next_word(line, separators) == name) members.emplace();
    }
    if (!members) continue;
    for (std::string& member : split_words(line, separators)) {
      if (member.starts_with('#')) break;
      members->push_back(std::move(member));
    }
  }
  return members;
}

/// The domain system writes joe@host as "joe.host.".
std::optional<Members> members_in_domain(std::string_view name) {
  Members members;
  for (std::string& mailbox : lookup_mailbox_records(name)) {
    if (mailbox.empty()) continue;
    mailbox.pop_back();
    const size_t dot = mailbox.find('.');
    if (dot != mailbox.npos && mailbox.find('@') == mailbox.npos) mailbox[dot] = '@';
    members.push_back(std::move(mailbox));
  }
  if (members.empty()) return std::nullopt;
  return members;
}

/// No value when the name is no alias.
std::optional<Members> members_of(std::string_view name) {
  pc::File aliases = fopen_guarded(paths.Alias, "rt");
  // A name that is missing from an open alias file is not looked up in the domain system.
  return aliases ? members_in_file(aliases, name) : members_in_domain(name);
}

/// The server takes addresses in lower case.
bool is_shadowed(const std::string& member) {
  const std::string address = to_lower(member);
  return rewrite_address(address).value_or(address) != address || members_of(address);
}

}  // namespace

void expand_alias(RecipientList& list, std::string_view name, std::string_view given) {
  const auto members = members_of(name);
  if (!members) return add_recipient(list, std::string(name), RecipientKind::local, std::string(given));
  for (const std::string& member : *members) {
    if (member.find('@') == member.npos)
      list.push_front({.address = member, .kind = RecipientKind::local, .shadowed = is_shadowed(member)});
    else
      add_recipient(list, member, RecipientKind::remote);
  }
}

}  // namespace zorv
