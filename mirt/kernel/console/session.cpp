#include "mirt/kernel/console/session.h"

#include <algorithm>
#include <array>

#include "mirt/kernel/console/display.h"
#include "mirt/kernel/console/line_editor.h"
#include "mirt/kernel/socket/socket.h"
#include "platform/screen.h"

namespace mirt {

std::string console_prompt = "net> ";

namespace {

std::array<session_entry, session_rows> rows;

Socket console_socket(uint16_t mode) {
  Socket socket = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  if (!socket) return {};
  sock_set_eol(socket, "\r\n");
  sock_set_mode(socket, mode);
  return socket;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const char* const session_type_names[15] = {"",     "Telnet",  "FTP",     "AX25",  "Finger",
                                            "Ping", "NET/ROM", "Command", "More",  "Hopcheck",
                                            "Tip",  "PPP PAP", "Trace",   "RawIF", "Rlogin"};

const char* session_type_name(SessionType type) {
  const auto index = static_cast<size_t>(type);
  return index < std::size(session_type_names) ? session_type_names[index] : "";
}

session_entry* command_session = nullptr;
session_entry* trace_session = nullptr;
session_entry* current_session = nullptr;
session_entry* previous_session = nullptr;

std::span<session_entry, session_rows> session_table() { return rows; }

int session_number(const session_entry& session) { return static_cast<int>(&session - rows.data()) - 1; }

int current_session_output() { return current_session ? current_session->output.number() : -1; }

int session_page_rows(const session_entry& session) {
  return pc::screen_size().rows - (session.split ? 5 : 3);
}

void console_show_prompt() {
  if (!command_session) return;
  const NoWait only_queue;
  sock_put_string(command_session->output, console_prompt);
  sock_flush(command_session->output);
}

session_entry* session_create(std::string_view name, SessionType type, bool split, bool make_current) {
  const auto table = session_table();
  const auto row = std::ranges::find(table, SessionType::free, &session_entry::type);
  if (row == table.end()) return nullptr;
  Socket input = console_socket(sock_mode::binary);
  Socket output = console_socket(sock_mode::ascii);
  if (!input || !output) return nullptr;

  session_entry& session = *row;
  session.type = type;
  session.network = {};
  session.name = name;
  session.owner = current_process;
  // The process holds references of its own, which it drops when it ends, whatever the session does.
  session.owner_input = std::exchange(current_process->input, input);
  session.owner_output = std::exchange(current_process->output, output);
  current_process->session = &session;
  session.input = std::move(input);
  session.output = std::move(output);
  session.echo = 1;
  session.mode = edit_mode::line;
  session.lf_ends = 1;
  session.paging = 0;
  session.split = split ? 1 : 0;
  session.rows_left = static_cast<int16_t>(session_page_rows(session));
  session.paused = 0;
  session.history = {};
  session.history_index = 0;
  session.make_current = make_current ? 1 : 0;
  session_screen_alloc(&session);
  if (make_current) {
    session_switch_screen(current_session, &session);
    current_session = &session;
  }
  return &session;
}

void session_free(session_entry* session) {
  if (!session || session->type == SessionType::free) return;
  {
    const NoWait only_queue;
    sock_flush(session->output);
  }
  for (Weak<process_record>& attached : session->attached) proc_kill(std::exchange(attached, nullptr));
  line_edit_discard(*session);
  session->anchor.release();
  const bool was_current = session == current_session;
  // Its connection, files and sockets close as the row is emptied; its owner keeps its own hold on the
  // sockets until it ends.
  *session = {};
  session_screen_free(session);
  if (was_current) {
    current_session = previous_session == trace_session && trace_session ? trace_session : command_session;
    session_switch_screen(nullptr, current_session);
    display_alert();
  }
  if (previous_session == session) previous_session = nullptr;
}

session_entry* session_by_number(const std::string* text) {
  if (!text)
    return previous_session && previous_session->type != SessionType::free ? previous_session : nullptr;
  if (!all_digits(*text) || text->size() > 2) return nullptr;
  const size_t row = std::stoul(*text) + 1;
  const auto table = session_table();
  return row < table.size() && table[row].type != SessionType::free ? &table[row] : nullptr;
}

void session_show(session_entry* session) {
  if (!session || session->type == SessionType::free) return;
  if (current_session == trace_session && session->type == SessionType::trace) return;
  if (current_session == command_session && session->type == SessionType::command) return;
  session_switch_screen(current_session, session);
  current_session = session;
  proc_signal_event(session);
}

void session_visit(session_entry& session) {
  session_switch_screen(current_session, &session);
  previous_session = current_session;
  current_session = &session;
}

}  // namespace mirt
