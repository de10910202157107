// The console's commands, for a sysop who is somewhere else.

#include "zorv/services/mailbox/sysop_mode.h"

#include <algorithm>

#include "platform/machine.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/mailbox/user_commands.h"

namespace zorv {
namespace {

using Words = std::vector<std::string>;

bool abbreviates(const Words& words, size_t index, std::string_view name) {
  return index < words.size() && starts_with_nocase(name, words[index]);
}

void keep_first(Words& words, size_t count) { words.resize(std::min(count, words.size())); }

void drop_remote_keys(Words& words) {
  for (size_t i = 1; i < words.size(); ++i) {
    if (!words[i].starts_with("-k") && !words[i].starts_with("-s")) continue;
    const bool key_follows = words[i].size() == 2 && i + 1 < words.size();
    words[i].resize(2);
    if (key_follows) words.erase(words.begin() + static_cast<ptrdiff_t>(i) + 1);
  }
}

/// After the host come up to two times, then the protocol, the area, the user and the password.
void drop_pop_password(Words& words) {
  size_t protocol = 3;
  while (protocol < words.size() && is_digit(words[protocol][0])) ++protocol;
  keep_first(words, protocol + 3);
}

void drop_secrets(Words& words) {
  const auto* row = find_command(top_level_commands(), words[0]);
  const std::string command = row ? row->name : "";
  if (command == "mbox" && abbreviates(words, 1, "password")) keep_first(words, 2);
  // By its words, since a build without PPP would still log the line.
  if (abbreviates(words, 0, "ppp") && abbreviates(words, 2, "pap") && abbreviates(words, 3, "user"))
    keep_first(words, 5);
  if (command == "popmail" && abbreviates(words, 1, "addserver")) drop_pop_password(words);
  if (command == "remote") drop_remote_keys(words);
  if (command == "at" && words.size() > 2) words[2] = without_secrets(words[2]);
}

/// The password never crosses the link: the sysop gives the characters at five random positions, and can
/// hide that answer from listeners among any number of false ones.
bool passes_challenge(mbox_session& session, const std::string password) {
  constexpr int positions = 5;
  std::string question, answer;
  for (int i = 0; i < positions; ++i) {
    const size_t position = pc::secure_random() % password.size();
    question += strprintf("%zu ", position);
    answer += password[position];
  }
  out_put_string(question + '\n');

  bool met = false;
  while (mbox_getline(session) == LineInput::line) {
    if (session.line.empty()) return met;
    met = met || session.line.starts_with(answer);
  }
  return false;
}

void run_console_commands(mbox_session& session) {
  bool secret = false;
  do {
    out_printf("%u Zorv> ", heap_available());
    if (mbox_getline(session) != LineInput::line) return;
    // The rest of an overlong command may be its password.
    if (secret && session.line_continues) continue;
    const std::string logged = without_secrets(session.line);
    secret = logged != session.line;
    log_event(session.socket, "MBOX sysop: %s", logged.c_str());
  } while (run_command(session.line) != mbox_result::leave);
}

}  // namespace

std::string without_secrets(std::string_view line) {
  const Words typed = split_command_line(line).value_or(split_words(line));
  Words words = typed;
  if (!words.empty()) drop_secrets(words);
  if (words == typed) return std::string(line);

  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + std::string(strip_eol(word));
  return text;
}

int mbox_sysop_challenge_command(Args, mbox_session* session) {
  log_event(session->socket, "MBOX: %s attempting SYSOP", session->name.c_str());
  if (!session->is_sysop()) return deny_permission();
  session->state = MailboxState::sysop_challenge;
  if (!mailbox_settings.password.empty() && !passes_challenge(*session, mailbox_settings.password)) return 0;

  log_event(session->socket, "MBOX: %s is now SYSOP", session->name.c_str());
  session->state = MailboxState::sysop;
  out_put_string("\n\aType 'exit' to return\n");
  run_console_commands(*session);
  trace_close_for_output();
  return 0;
}

}  // namespace zorv
