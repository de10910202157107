// What one line from a connection does: the users' commands, the host-link protocol, and channel talk.

#include <algorithm>

#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/convers/convers.h"
#include "mirt/services/mailbox/mailbox.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr int highest_channel = 32766;
constexpr size_t name_limit = 79;

/// The connection types that a row serves, as bits 1 << type.
constexpr unsigned from_unidentified = 1;
constexpr unsigned from_users = 2;
constexpr unsigned from_hosts = 4;

constexpr std::string_view host_line = "/\xff\x80";

/// The next blank-separated word, taken off the front of `rest`.
std::string_view next_word(std::string_view& rest) {
  rest = skip_white(rest);
  size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::string_view word = rest.substr(0, end);
  rest = skip_white(rest.substr(end));
  return word;
}

std::string cut_name(std::string_view word) { return std::string(word.substr(0, name_limit)); }

bool channel_in_range(int32_t channel) { return channel >= 0 && channel <= highest_channel; }

void range_message(convers_connection& c) {
  convers_send(&c, strprintf("*** Channel numbers must be in the range 0..%d.\n", highest_channel));
}

bool is_user_named(const convers_connection& c, const std::string& name) {
  return c.type == convers_type::user && c.name == name;
}

void leave(convers_connection& c, std::string_view) { convers_user_quit_command(c, &c); }

void login(convers_connection& c, std::string_view arguments) {
  const std::string call = to_lower(next_word(arguments));
  if (call.empty()) return;
  c.name = cut_name(call);
  c.type = convers_type::user;
  c.host = convers_own_host_name();
  c.time = pc::now();
  c.channel = 0;
  convers_send(&c, strprintf("conversd @ %s %s %s  Type /HELP for help.\n", c.host.c_str(),
                             release::program_name, release::version_text));
  if (const std::string_view channel = next_word(arguments); !channel.empty()) {
    const int32_t wanted = string_to_long(channel);
    if (channel_in_range(wanted)) {
      c.channel = static_cast<int>(wanted);
    } else {
      range_message(c);
    }
  }
  const std::string name = c.name;
  const std::string host = c.host;
  convers_announce(&c, name, host, -1, c.channel);
}

void channel(convers_connection& c, std::string_view arguments) {
  const std::string_view word = next_word(arguments);
  if (word.empty()) return convers_send(&c, strprintf("*** You are on channel %d.\n", c.channel));
  const int32_t wanted = string_to_long(word);
  if (!channel_in_range(wanted)) return range_message(c);
  if (wanted == c.channel) return convers_send(&c, strprintf("*** Already on channel %d.\n", c.channel));
  const std::string name = c.name;
  const std::string host = c.host;
  convers_announce(&c, name, host, c.channel, static_cast<int>(wanted));
  c.channel = static_cast<int>(wanted);
  convers_send(&c, strprintf("*** Now on channel %d.\n", c.channel));
}

void private_message(convers_connection& c, std::string_view arguments) {
  const std::string user(next_word(arguments));
  if (arguments.empty()) return;
  const bool known = std::any_of(convers_connections.begin(), convers_connections.end(),
                                 [&](const auto& record) { return is_user_named(*record, user); });
  if (!known) return convers_send(&c, strprintf("*** No such user: %s.\n", user.c_str()));
  const std::string sender = c.name;
  convers_send_private(&c, sender, user, arguments);
}

void invite(convers_connection& c, std::string_view arguments) {
  const std::string user(next_word(arguments));
  if (user.empty()) return;
  const std::string inviter = c.name;
  convers_invite(&c, inviter, user, c.channel);
}

void who(convers_connection& c, std::string_view arguments) {
  const char letter = arguments.empty() ? '\0' : to_lower(arguments[0]);
  // The list is made whole before any of it is sent, since sending may wait.
  std::string text;
  if (letter == 'q') {
    text = "Channel Users\n";
    std::vector<int> channels;
    for (const auto& record : convers_connections)
      if (record->type == convers_type::user &&
          std::find(channels.begin(), channels.end(), record->channel) == channels.end())
        channels.push_back(record->channel);
    for (const int number : channels) {
      text += strprintf("%7d", number);
      for (const auto& record : convers_connections)
        if (record->type == convers_type::user && record->channel == number) text += " " + record->name;
      text += '\n';
    }
    for (const auto& record : mbox_sessions)
      if (record && record->state == mbox_state::cmd) text += strprintf(" LocBBS %s\n", record->name.c_str());
  } else {
    const bool long_form = letter == 'l';
    text = strprintf("User     Host     Via      Channel   Time%s\n",
                     long_form ? " HQueue Receivd Xmitted" : "");
    for (const auto& record : convers_connections) {
      const convers_connection& user = *record;
      if (user.type != convers_type::user) continue;
      const std::string via = user.via ? user.via->name : "";
      text += strprintf("%-8.8s %-8.8s %-8.8s %7d %s", user.name.c_str(), user.host.c_str(), via.c_str(),
                        user.channel, convers_time_text(user.time).c_str());
      if (long_form) text += strprintf("%7d %7d %7d", 0, user.bytes_received, user.bytes_sent);
      text += '\n';
    }
    const std::string node = host_name.value_or("");
    for (const auto& record : mbox_sessions)
      if (record && record->state == mbox_state::cmd)
        text += strprintf("%-8s LocBBS@%s\n", record->name.c_str(), node.c_str());
  }
  text += "***\n";
  convers_send(&c, text);
}

void links(convers_connection& c, std::string_view arguments) {
  const bool long_form = !arguments.empty();
  std::string text =
      strprintf("Host     State         Since%s\n", long_form ? " NextTry Tries Queue Receivd Xmitted" : "");
  for (const auto& record : convers_connections) {
    const convers_connection& host = *record;
    if (host.type != convers_type::host) continue;
    const std::string since = convers_time_text(host.time);
    text += long_form ? strprintf("%-8.8s %-12s %s%15d %7d %7d\n", host.name.c_str(), "Connected",
                                  since.c_str(), 0, host.bytes_received, host.bytes_sent)
                      : strprintf("%-8.8s %-12s %s\n", host.name.c_str(), "Connected", since.c_str());
  }
  for (const auto& link : convers_links) {
    const convers_connection* connection = link->connection;
    if (connection && connection->type == convers_type::host) continue;
    const char* state = connection ? "Connecting" : "Disconnected";
    const std::string since = convers_time_text(link->state_time);
    text += long_form ? strprintf("%-8.8s %-12s %s  %s %5d\n", link->host.c_str(), state, since.c_str(),
                                  convers_time_text(link->next_attempt).c_str(), link->attempts)
                      : strprintf("%-8.8s %-12s %s\n", link->host.c_str(), state, since.c_str());
  }
  text += "***\n";
  convers_send(&c, text);
}

void help(convers_connection& c, std::string_view) {
  convers_send(&c,
               "Commands may be abbreviated. Commands are:\n"
               "/?                   Print help information\n"
               "/BYE                 Terminate the convers session\n"
               "/CHANNEL n           Switch to channel n\n"
               "/EXIT                Terminate the convers session\n"
               "/HELP                Print help information\n"
               "/INVITE user         Invite user to join your channel\n"
               "/LINKS [LONG]        List all connections to other hosts\n"
               "/MSG user text...    Send a private message to user\n"
               "/QUIT                Terminate the convers session\n"
               "/WHO [QUICK] [LONG]  List all users and their channel numbers\n"
               "/WRITE user text...  Send a private message to user\n***\n");
}

void host_channel_message(convers_connection& c, std::string_view arguments) {
  const std::string sender = cut_name(next_word(arguments));
  const int channel = static_cast<int>(string_to_long(next_word(arguments)));
  if (arguments.empty()) return;
  convers_send_channel(&c, sender, channel, arguments);
}

void host_private_message(convers_connection& c, std::string_view arguments) {
  const std::string sender = cut_name(next_word(arguments));
  const std::string user = cut_name(next_word(arguments));
  if (arguments.empty()) return;
  convers_send_private(&c, sender, user, arguments);
}

void host_invitation(convers_connection& c, std::string_view arguments) {
  const std::string inviter = cut_name(next_word(arguments));
  const std::string user = cut_name(next_word(arguments));
  const std::string_view channel = next_word(arguments);
  if (user.empty() || channel.empty()) return;
  convers_invite(&c, inviter, user, static_cast<int>(string_to_long(channel)));
}

void host_user_state(convers_connection& c, std::string_view arguments) {
  const std::string name = cut_name(next_word(arguments));
  const std::string host = cut_name(next_word(arguments));
  next_word(arguments);  // sent as 0, and never read
  const std::string_view old_word = next_word(arguments);
  const std::string_view new_word = next_word(arguments);
  if (new_word.empty()) return;
  const int old_channel = static_cast<int>(string_to_long(old_word));
  const int new_channel = std::max(-1, static_cast<int>(string_to_long(new_word)));
  const auto found = std::find_if(convers_connections.begin(), convers_connections.end(), [&](const auto& r) {
    return r->type == convers_type::user && r->via.get() == &c && r->name == name && r->host == host &&
           r->channel == old_channel;
  });
  convers_connection* user = found == convers_connections.end() ? nullptr : found->get();
  if (!user) {
    user = convers_new_connection();
    if (!user) return;
    user->type = convers_type::user;
    user->name = name;
    user->host = host;
    user->via = &c;
    user->channel = old_channel;
  }
  user->channel = new_channel;
  if (new_channel < 0) user->type = convers_type::closed;
  convers_announce(&c, name, host, old_channel, new_channel);
}

void host_announcement(convers_connection& c, std::string_view arguments) {
  const std::string name = cut_name(next_word(arguments));
  if (name.empty()) return;
  const std::string own = convers_own_host_name();
  const auto link_of = [&name]() -> convers_link* {
    for (const auto& link : convers_links)
      if (equal_nocase(link->host, name)) return link.get();
    return nullptr;
  };
  convers_link* link = link_of();
  convers_connection* other = link ? link->connection.get() : nullptr;
  if (other && other != &c) {
    // Both ends dialled at once. Both decide alike, so the same one of the two connections survives.
    if (own < name) {
      convers_user_quit_command(*other, &c);
    } else {
      return convers_user_quit_command(c, &c);
    }
  } else {
    std::vector<Weak<convers_connection>> namesakes;
    for (const auto& record : convers_connections)
      if (record.get() != &c && record->type != convers_type::closed && record->name == name)
        namesakes.emplace_back(record.get());
    for (const Weak<convers_connection>& namesake : namesakes)
      if (namesake) convers_user_quit_command(*namesake, &c);
  }
  if (c.type != convers_type::unidentified) return;
  c.type = convers_type::host;
  c.name = name;
  if ((link = link_of())) {
    convers_link_reset(*link);
    link->connection = &c;
  }
  std::string answer = strprintf("%sHOST %s\n", host_line.data(), own.c_str());
  for (const auto& record : convers_connections)
    if (record->type == convers_type::user)
      answer += strprintf("%sUSER %s %s 0 -1 %d\n", host_line.data(), record->name.c_str(),
                          record->host.c_str(), record->channel);
  convers_send(&c, answer);
}

struct convers_command_row {
  std::string_view name;
  void (*run)(convers_connection& c, std::string_view arguments);
  unsigned types;
};

constexpr convers_command_row convers_commands[] = {
    {"?", help, from_users},
    {"bye", leave, from_users},
    {"channel", channel, from_users},
    {"exit", leave, from_users},
    {"help", help, from_users},
    {"invite", invite, from_users},
    {"links", links, from_users},
    {"msg", private_message, from_users},
    {"name", login, from_unidentified},
    {"quit", leave, from_users},
    {"who", who, from_users},
    {"write", private_message, from_users},
    {"\xff\x80"
     "cmsg",
     host_channel_message, from_hosts},
    {"\xff\x80"
     "host",
     host_announcement, from_unidentified},
    {"\xff\x80"
     "invi",
     host_invitation, from_hosts},
    {"\xff\x80"
     "umsg",
     host_private_message, from_hosts},
    {"\xff\x80"
     "user",
     host_user_state, from_hosts},
};

}  // namespace

void convers_execute_line(convers_connection& c, std::string_view line) {
  if (line.starts_with('/')) {
    std::string_view rest = line.substr(1);
    const std::string word = to_lower(next_word(rest));
    const auto row = std::find_if(std::begin(convers_commands), std::end(convers_commands),
                                  [&word](const convers_command_row& r) { return r.name.starts_with(word); });
    if (row == std::end(convers_commands)) {
      if (c.type == convers_type::user)
        convers_send(&c, strprintf("*** Unknown command '/%s'. Type /HELP for help.\n", word.c_str()));
      return;
    }
    if (row->types & (1u << static_cast<unsigned>(c.type))) row->run(c, rest);
    return;
  }
  if (c.type == convers_type::user && !line.empty() && line[0] >= 32 && line[0] <= 126) {
    const std::string sender = c.name;
    convers_send_channel(&c, sender, c.channel, line);
  }
}

}  // namespace mirt
