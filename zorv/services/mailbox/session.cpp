/*
 * Keeps the list of live mailbox sessions and handles their beginning and end. A session enters
 * itself in the list when constructed and leaves it when destroyed, and the status line, the user
 * limit and the searches all work from that list.
 */
#include "zorv/services/mailbox/session.h"

#include <algorithm>

#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/settings.h"

namespace zorv {
namespace {

// Does not own the sessions; a pointer is valid only because the destructor removes it.
std::vector<mbox_session*> sessions;

char status_mark(const mbox_session& session) {
  // Comes before the state, so a BBS shows '*' whatever it is doing.
  if (session.flags.bbs) return '*';
  switch (session.state) {
    case MailboxState::idle: return ' ';
    case MailboxState::sending_subject:
    case MailboxState::sending_text:
    case MailboxState::reading: return '#';
    case MailboxState::gateway: return '!';
    case MailboxState::uploading:
    case MailboxState::downloading: return '=';
    case MailboxState::convers:
    case MailboxState::chatting: return '^';
    case MailboxState::sysop_challenge:
    case MailboxState::sysop: return '@';
    default: return '?';
  }
}

std::vector<std::string> marked_names() {
  std::vector<std::string> names;
  for (const mbox_session* session : sessions) names.push_back(status_mark(*session) + session->name);
  return names;
}

}  // namespace

// Takes the running process as the session's own, so a session must be created by the process that
// serves it.
mbox_session::mbox_session() : process(current_process) {
  sessions.push_back(this);
  ++status_counts.mailbox;
  status_mailbox_users = marked_names;
}

mbox_session::~mbox_session() {
  const NoWait no_wait;
  close_area(*this);
  std::erase(sessions, this);
  --status_counts.mailbox;
}

Owned<mbox_session> new_mbox_session() {
  const int limit = mailbox_settings.maxusers;
  // The new session isn't counted yet: with a limit of 2, the third caller gets null.
  if (limit != 0 && std::ssize(sessions) >= limit) return nullptr;
  return heap_new<mbox_session>();
}

void drain_output(int socket) {
  constexpr int most_pauses = 20;
  constexpr uint32_t pause_ms = 500;
  sock_flush(socket);
  // The queue is looked at before each pause, so nothing is slept away once it is empty.
  for (int i = 0; i < most_pauses && sock_queue_length(socket, Queue::output) > 0; ++i)
    proc_sleep_ms(pause_ms);
}

// The order matters: output is drained while its socket is still held, and the two numbers are
// compared before the output is cleared. Input that comes from a different socket is left alone.
void free_mbox_session(Owned<mbox_session> session) {
  process_record& self = *current_process;
  drain_output(self.output);
  if (self.input.number() == self.output.number()) self.input = {};
  self.output = {};
  session->socket = {};
  close_area(*session);
}

std::vector<Weak<mbox_session>> mbox_sessions() { return {sessions.begin(), sessions.end()}; }

// Compares without regard to case. For a user who is logged in twice it finds the session that
// began first.
mbox_session* find_mbox_session(std::string_view name) {
  const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const mbox_session* session) {
    return equal_nocase(session->name, name);
  });
  return found == sessions.end() ? nullptr : *found;
}

}  // namespace zorv
