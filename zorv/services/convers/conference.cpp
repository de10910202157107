#include "zorv/services/convers/conference.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/convers/channels.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/mailbox/mailbox.h"

namespace zorv {
namespace {

constexpr int no_channel = -1;
constexpr std::time_t login_limit_s = 300;
constexpr std::time_t lately_s = 20864;

/// Newest first.
std::vector<convers_connection*> connections;

void convers_announce(const convers_connection& subject, int old_channel, int new_channel) {
  std::string who = "***" + convers_time_text(pc::now()) + " " + subject.name;
  if (subject.host != station.convers_hostname) who += "@" + subject.host;
  const std::string departure = new_channel == no_channel
                                    ? " signed off.\n"
                                    : " switched to channel " + channel_label(new_channel) + ".\n";

  for (const convers_connection* user : convers_users()) {
    if (user == &subject || !user->verbose || channel_kind(user->channel) == ChannelKind::message) continue;
    if (user->channel == old_channel) convers_tell(user->socket, who + departure);
    if (user->channel == new_channel)
      convers_tell(user->socket, (user->sounds ? "\a\a" : "") + who + " signed on.\n");
  }
}

}  // namespace

convers_connection::convers_connection(Socket connection)
    : channel(std::max<int>(convers_settings.channel, 0)),
      login_time(pc::now()),
      queue_limit(convers_settings.umaxq),
      socket(std::move(connection)),
      process(current_process) {
  connections.insert(connections.begin(), this);
}

convers_connection::~convers_connection() {
  convers_sign_off(*this);
  std::erase(connections, this);
}

std::vector<const convers_connection*> convers_users() {
  std::vector<const convers_connection*> users;
  for (const convers_connection* each : connections) {
    if (each->state == ConversState::user) users.push_back(each);
  }
  return users;
}

std::vector<const mbox_session*> mbox_users_at_prompt() {
  std::vector<const mbox_session*> idle;
  for (const mbox_session* session : mbox_sessions()) {
    if (session->state == MailboxState::idle) idle.push_back(session);
  }
  return idle;
}

void convers_tell(int socket, std::string_view text) {
  const NoWait whole;
  // No-block would cut the text short at the first buffer that is over the window.
  const bool noblock = sock_set_noblock(socket, false);
  sock_put_string(socket, text);
  sock_flush(socket);
  sock_set_noblock(socket, noblock);
}

void convers_sign_on(convers_connection& user) {
  user.state = ConversState::user;
  ++status_counts.convers;
  convers_announce(user, no_channel, user.channel);
}

void convers_switch_channel(convers_connection& user, int channel) {
  convers_announce(user, user.channel, channel);
  user.channel = channel;
}

void convers_sign_off(convers_connection& user) {
  if (std::exchange(user.state, ConversState::dead) != ConversState::user) return;
  --status_counts.convers;
  convers_announce(user, user.channel, no_channel);
}

void convers_say(const convers_connection& speaker, std::string_view text) {
  if (channel_kind(speaker.channel) == ChannelKind::message) return;
  const std::string lines = convers_wrap_text(strprintf("<%.10s>:", speaker.name.c_str()), text);
  for (const convers_connection* user : convers_users()) {
    if (user != &speaker && user->channel == speaker.channel) convers_tell(user->socket, lines);
  }
}

bool convers_whisper(const convers_connection& speaker, std::string_view target, std::string_view text) {
  const std::string lines = convers_wrap_text(strprintf("<*%.10s*>:", speaker.name.c_str()), text);
  bool found = false;
  for (const convers_connection* user : convers_users()) {
    if (user->name != target) continue;
    found = true;
    if (user != &speaker) convers_tell(user->socket, lines);
  }
  return found;
}

std::string convers_wrap_text(std::string_view prefix, std::string_view text) {
  constexpr size_t margin = 10;
  constexpr size_t width = 79;
  constexpr size_t longest = 254;

  std::string done;
  std::string line(prefix);
  for (const std::string& word : split_words(text, " \t\n\v\f\r")) {
    if (line.size() > margin && line.size() + word.size() + 1 > width) done += std::exchange(line, "") + "\n";
    line.resize(std::max(margin, line.size() + 1), ' ');
    line += word;
  }
  return (done + line).substr(0, longest) + "\n";
}

std::string convers_time_text(std::time_t time) {
  if (pc::now() - time >= lately_s) return format_ctime(time).substr(4, 6);
  const std::tm fields = pc::local_time(time);
  return strprintf(" %2d:%02d", fields.tm_hour, fields.tm_min);
}

void convers_reap() {
  for (convers_connection* each : connections) {
    if (each->state != ConversState::logging_in || pc::now() - each->login_time <= login_limit_s) continue;
    convers_sign_off(*each);
    proc_alert(each->process, wake::aborted);
  }
}

void convers_drop_backlogged_users() {
  const NoWait keep_the_list;
  for (convers_connection* each : connections) {
    if (each->queue_limit <= 0 || sock_queue_length(each->socket, Queue::output) <= each->queue_limit)
      continue;
    convers_sign_off(*each);
    sock_shutdown(each->socket, Shutdown::abort);
  }
}

}  // namespace zorv
