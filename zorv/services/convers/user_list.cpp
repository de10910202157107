/*
 * Builds the user lists as text for convers_show_users. The short list groups names by channel,
 * and the long one gives a line to each user that passes the filter. Both walk convers_users and
 * then add the mailbox users at their prompt, whom a filtered long list leaves out. Nothing here
 * changes a user or sends anything.
 */
#include <algorithm>

#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/convers/channels.h"
#include "zorv/services/convers/conference.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/mailbox/mailbox.h"

namespace zorv {
namespace {

std::string users_on_channel(int channel) {
  constexpr size_t heading_width = 17;
  constexpr size_t longest_line = 244;
  const std::string name = channel_name(channel);
  std::string line = strprintf("%7d", channel) + (name.empty() ? "" : "(" + name + ")");
  // Pads or cuts the heading to 17 characters: channel 5 named "chat" takes 7 + 6 = 13 and gets 4
  // spaces. A name of up to 8 characters fits with its parentheses.
  line.resize(heading_width, ' ');

  std::string done;
  for (const convers_connection* user : convers_users()) {
    if (user->channel != channel) continue;
    // Tested before a name is added, so a line may pass the limit by one name. The full line moves
    // to done, and the next starts with a blank heading to keep the names aligned.
    if (line.size() > longest_line) done += std::exchange(line, std::string(heading_width, ' ')) + "\n";
    line += " " + user->name;
  }
  return done + line + "\n";
}

std::string short_list() {
  std::string text = "Channel           Users\n";
  std::vector<int> listed;
  for (const convers_connection* user : convers_users()) {
    // Channels appear in the order in which their first user is met, each once.
    if (std::find(listed.begin(), listed.end(), user->channel) != listed.end()) continue;
    listed.push_back(user->channel);
    text += users_on_channel(user->channel);
  }
  for (const mbox_session* idle : mbox_users_at_prompt()) text += strprintf(" BBS %s\n", idle->name.c_str());
  return text;
}

bool passes(const convers_connection& user, std::string_view filter) {
  // The name is compared without regard to case, but the host after '@' must match exactly.
  return filter.empty() || equal_nocase(user.name, filter) ||
         (filter[0] == '@' && filter.substr(1) == user.host);
}

std::string long_list(std::string_view filter) {
  std::string text = "User       Host       Via      Channel Name       Time Personal\n";
  for (const convers_connection* user : convers_users()) {
    if (!passes(*user, filter)) continue;
    text += strprintf("%-10s %-10s %-10s %5d %-8.8s %s %s\n", user->name.c_str(), user->host.c_str(), "",
                      user->channel, channel_name(user->channel).c_str(),
                      convers_time_text(user->login_time).c_str(), user->personal.c_str());
  }
  if (!filter.empty()) return text;
  for (const mbox_session* idle : mbox_users_at_prompt()) {
    text += strprintf("%-10s BBS@%s\n", idle->name.c_str(), station.hostname.c_str());
  }
  return text;
}

}  // namespace

std::string convers_show_users(std::string_view argument) {
  if (argument.empty()) return short_list() + "***\n";
  // A beginning of "long" such as "lo" also asks for the full list, so it cannot serve as a user's
  // name here.
  return long_list(starts_with_nocase("long", argument) ? "" : argument) + "***\n";
}

}  // namespace zorv
