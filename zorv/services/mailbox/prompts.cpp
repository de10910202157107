#include "zorv/services/mailbox/prompts.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/mailbox/mailbox.h"

namespace zorv {
namespace {

constexpr uint32_t drain_poll_ms = 250;
constexpr size_t longest_answer = 128;

void await_empty_queue() {
  out_flush();
  const int output = current_process->output;
  // Only a live connection is sure to drain.
  while (sock_queue_length(output, Queue::output) > 0 && sock_state_text(output) &&
         !sock_close_reason(output)) {
    if (proc_sleep_ms(drain_poll_ms) == -1) return;
  }
}

/// The rest of a command whose IAC has been read.
void skip_telnet_command(int input) {
  const int verb = sock_get_raw_char(input);
  if (verb > telnet::sb && verb != telnet::iac) sock_get_raw_char(input);
  if (verb == telnet::sb) skip_subnegotiation(input);
}

/// A client that leaves the echo to us sends each key at once. One in line mode must be told as well.
std::string single_key_commands(bool on, bool line_mode_on) {
  const int verb = on ? telnet::will : telnet::wont;
  const int mode = on ? telnet::linemode_trap_signals : telnet::linemode_edit;
  return telnet::command(verb, telnet::option_echo) +
         telnet::command(verb, telnet::option_suppress_go_ahead) +
         (line_mode_on ? telnet::set_linemode(mode) : "");
}

int read_key(int input) {
  for (;;) {
    const int c = sock_get_char(input);
    if (c == telnet::iac) {
      skip_telnet_command(input);
    } else if (c != 0) {
      return c;
    }
  }
}

int ask_for_key(mbox_session& session, std::string_view text, bool discard_input) {
  return keypress_prompt(text, discard_input, session.telnet_options.is(telnet::option_linemode, true));
}

}  // namespace

void send_telnet_command(int s, std::string_view command) {
  sock_flush(s);
  sock_write(s, bytes_of(command));
}

void skip_subnegotiation(int s) {
  for (int c; (c = sock_get_raw_char(s)) != -1;) {
    if (c != telnet::iac) continue;
    c = sock_get_raw_char(s);
    if (c == telnet::se || c == -1) return;
  }
}

void discard_queued_input() {
  const NoWait only_what_is_there;
  Packet queued;
  while (sock_recv_buffer(current_process->input, queued) > 0) continue;
}

int keypress_prompt(std::string_view text, bool discard_input, bool line_mode_on) {
  if (discard_input) discard_queued_input();
  if (text.empty()) text = "Hit enter to continue";
  await_empty_queue();
  out_put_string(text);
  out_put_string(single_key_commands(true, line_mode_on));
  out_flush();

  const int key = read_key(current_process->input);

  const std::string back(text.size(), '\b');
  out_put_string(back + std::string(text.size(), ' ') + back);
  out_put_string(single_key_commands(false, line_mode_on));
  out_flush();
  return key;
}

int line_prompt(std::string_view text, mbox_session& session) {
  out_put_string(text);
  out_flush();
  if (sock_read_line(current_process->input, session.line, longest_answer) == -1) return -1;
  session.line.resize(strip_eol(session.line).size());
  if (session.line.find_first_of("Nn") != std::string::npos) return -1;
  return session.line.empty() ? 0 : static_cast<uint8_t>(session.line.front());
}

bool confirm(mbox_session& session, std::string_view key_text, std::string_view line_text,
             bool discard_input) {
  if (!mbox_telnet_capable(session)) return line_prompt(line_text, session) != -1;
  const int key = ask_for_key(session, key_text, discard_input);
  return key != -1 && key != 'n' && key != 'N';
}

int more_prompt(mbox_session& session) {
  return mbox_telnet_capable(session) ? ask_for_key(session, "--more--", false)
                                      : line_prompt("More(N=no)? ", session);
}

bool send_paged(mbox_session& session, pc::File& file) {
  const Paging paging{session.lines_per_page, [&session] { return more_prompt(session); }};
  return send_file_over_socket(file, current_process->output, false, Progress::none, paging) != -1;
}

Pager::Pager(mbox_session& session) : session_(session) {}

bool Pager::next_line() {
  if (session_.lines_per_page > 0 && shown_ >= session_.lines_per_page) {
    const int answer = more_prompt(session_);
    if (answer == -1 || answer == 'q' || answer == 'Q') return false;
    if (answer == '\r' || answer == '\n') {
      at_top_ = false;
      return true;
    }
    shown_ = 0;
  }
  at_top_ = shown_++ == 0;
  return true;
}

}  // namespace zorv
