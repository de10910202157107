/*
 * Looks up and prints the mailbox aliases, and gives the idle limit in milliseconds.
 */
#include "zorv/services/mailbox/settings.h"

#include <algorithm>

#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

uint32_t mbox_idle_limit_ms() { return seconds_to_ms(mailbox_settings.tdisc); }

mbox_alias* find_mbox_alias(std::string_view name) {
  auto& aliases = mailbox_settings.aliases;
  // The list has the newest first, so of two aliases with the same name the newer is found.
  const auto found = std::find_if(aliases.begin(), aliases.end(),
                                  [&](const mbox_alias& alias) { return equal_nocase(alias.name, name); });
  return found == aliases.end() ? nullptr : &*found;
}

// Builds the whole text before writing, so that a wait during output can't disturb the walk
// through the list.
int print_mbox_aliases() {
  std::string text;
  for (const mbox_alias& alias : mailbox_settings.aliases) text += alias.name + ": " + alias.expansion + '\n';
  return out_put_string(text);
}

}  // namespace zorv
