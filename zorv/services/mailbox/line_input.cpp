// A user's lines, and the telnet negotiation that comes between their characters.

#include "zorv/kernel/socket/stream.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/settings.h"

namespace zorv {
namespace {

constexpr char control_a = 1;
constexpr int delete_key = 127;

/// All that the mailbox wants of a client is that it edits whole lines itself.
void negotiate(TelnetOptions& options, int s, int verb, uint8_t option) {
  const bool about_client = verb == telnet::will || verb == telnet::wont;
  const bool requested = verb == telnet::will || verb == telnet::do_;
  const bool accepted = verb == telnet::will && option == telnet::option_linemode;
  if (!options.is(option, requested)) {
    options.settle(option, accepted);
    const int refusal = about_client ? telnet::dont : telnet::wont;
    send_telnet_command(s, telnet::command(accepted ? telnet::do_ : refusal, option));
  }
  if (accepted) send_telnet_command(s, telnet::set_linemode(telnet::linemode_edit));
}

/// The next character that is no part of a telnet command, or -1.
int next_character(mbox_session& session, int s) {
  for (;;) {
    const int c = sock_get_char(s);
    if (c != telnet::iac || !session.telnet) return c;
    const int verb = sock_get_raw_char(s);
    if (verb == -1 || verb == telnet::iac) return verb;

    if (verb >= telnet::sb) {
      const int option = sock_get_raw_char(s);
      if (option == -1) return -1;
      if (option < TelnetOptions::count && verb == telnet::sb) {
        skip_subnegotiation(s);
      } else if (option < TelnetOptions::count) {
        negotiate(session.telnet_options, s, verb, static_cast<uint8_t>(option));
      }
    }
    proc_alarm_ms(mbox_idle_limit_ms());
  }
}

bool is_taking_text(const mbox_session& session) {
  return session.state == MailboxState::sending_subject || session.state == MailboxState::sending_text ||
         session.state == MailboxState::uploading;
}

LineInput read_line(mbox_session& session, int s) {
  const Alarm idle_limit(mbox_idle_limit_ms());
  std::string& line = session.line;
  while (line.size() < longest_mailbox_line) {
    const int c = next_character(session, s);
    if (c == -1) return LineInput::ended;
    if (c == '\r' || c == '\n') return LineInput::line;
    if (!session.flags.bbs && c == static_cast<uint8_t>(session.escape)) {
      // What is queued behind a line of a message is more of the message.
      if (!is_taking_text(session)) discard_queued_input();
      return LineInput::escape;
    }
    if (c == '\b' || c == delete_key) {
      if (!line.empty()) line.pop_back();
    } else if (c != 0) {
      line += static_cast<char>(c);
    }
  }
  session.line_broken = true;
  return LineInput::line;
}

}  // namespace

LineInput mbox_getline(mbox_session& session) {
  // The operator may take the session's own reference away during any wait.
  const Socket socket = session.socket;
  sock_flush(socket);
  session.line.clear();
  session.line_continues = std::exchange(session.line_broken, false);

  const LineInput result = session.input_ended ? LineInput::ended : read_line(session, socket);
  if (result == LineInput::ended) {
    session.input_ended = true;
    session.line.clear();
  }
  return result;
}

bool line_ends_text(const mbox_session& session) {
  return !session.line_continues &&
         (session.line.starts_with(control_z) || equal_nocase(session.line, "/ex"));
}

bool line_is_empty_rest(const mbox_session& session) {
  return session.line_continues && session.line.empty();
}

bool line_aborts_text(const mbox_session& session) {
  return !session.line_continues && session.line.starts_with(control_a);
}

}  // namespace zorv
