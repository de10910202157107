/*
 * Manages a fixed table of console sessions, of which one at a time is on the screen.
 * session_create() fills a free row, makes the calling process its owner and points that process's
 * input and output at the row's sockets; session_free() undoes this. After the start, displayed
 * changes only in show(), so that the screen, the display process and the status line follow
 * together. sessions_start() must come first, since it opens the Command row that the others fall
 * back on.
 */
#include "zorv/kernel/console/session.h"

#include <algorithm>
#include <array>

#include "zorv/kernel/console/display.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

// Row 0 is the Command session, and the last row is the Trace session if there is one, which
// leaves 8 rows for clients, or 9 without it. Rows never move, so their addresses can serve as
// events.
std::array<session_entry, 10> table;
session_entry* displayed = &table.front();
Weak<session_entry> previous;

Socket console_socket(SocketMode mode) {
  const NoWait nothing_to_flush;
  Socket socket = sock_create(Family::local, SocketKind::stream);
  sock_set_eol(socket, "\r\n");
  sock_set_mode(socket, mode);
  return socket;
}

void open_row(session_entry& row, SessionType type, Socket input, Socket output, bool split) {
  row.type = type;
  row.number = static_cast<unsigned>(&row - table.data());
  row.owner = current_process;
  row.input = std::move(input);
  row.output = std::move(output);
  row.split = split;
  row.height = session_page_height(row);
  session_screen_alloc(row);
}

void enter(process_record& process, session_entry& session) {
  process.session = &session;
  process.input = session.input;
  process.output = session.output;
}

void leave(process_record& process) {
  enter(process, command_session());
  // The console's own process cannot do without its sockets.
  if (&process == &main_process()) return;
  process.input = {};
  process.output = {};
}

void show(session_entry& session) {
  if (&session == displayed) return;
  session_entry& before = *std::exchange(displayed, &session);
  // session_free() clears a row before it comes here, and such a row has no screen to save.
  session_switch_screen(before.type == SessionType::free ? nullptr : &before, session);
  display_alert();
  status_line_update();
  proc_signal_event(&session);
}

}  // namespace

const char* session_type_name(SessionType type) {
  // Indexed by the enum's value, so the order must match SessionType.
  constexpr const char* names[] = {"Command", "Telnet", "FTP",      "AX25", "Finger",  "Ping", "NET/ROM",
                                   "Command", "More",   "Hopcheck", "Tip",  "PPP PAP", "Dial", "Query",
                                   "Cache",   "Rlogin", "Repeat",   "Look", "Trace",   "AXUI", "Edit"};
  return names[static_cast<int>(type)];
}

void sessions_start(bool with_trace) {
  session_entry& command = command_session();
  Socket input = console_socket(SocketMode::binary);
  open_row(command, SessionType::command, std::move(input), console_socket(SocketMode::ascii), false);
  // Trace shares the Command session's sockets, so the Command row must be open first.
  if (with_trace) open_row(table.back(), SessionType::trace, command.input, command.output, false);
  enter(*current_process, command);
  previous = &command;
  session_switch_screen(nullptr, command);
  status_line_update();
}

Session session_create(std::string_view name, SessionType type, SessionOptions options) {
  // Room for a saved screen is needed on top of half the threshold: with a threshold of 16000 and
  // a screen of 4000 bytes, 12000 must be available.
  if (heap_available() < heap_settings.threshold / 2 + static_cast<int64_t>(saved_screen_bytes()))
    return nullptr;
  const auto row = std::ranges::find(table.begin() + 1, table.end(), SessionType::free, &session_entry::type);
  if (row == table.end()) return nullptr;
  Socket input = console_socket(SocketMode::binary);
  Socket output = console_socket(SocketMode::ascii);
  // Nothing in the row has changed yet, so it stays free on failure.
  if (!input || !output) return nullptr;

  open_row(*row, type, std::move(input), std::move(output), options.split);
  row->name = name;
  enter(*current_process, *row);
  if (options.hidden) {
    status_line_update();
  } else {
    show(*row);
  }
  return Session(&*row);
}

void session_free(session_entry* session) {
  if (!session) return;
  const NoWait in_one_piece;
  // Must come before the row is cleared, since it reads the session's output socket.
  display_drain(*session);
  proc_kill(session->helper);
  proc_kill(session->uploader);
  // The owner may have moved on to another session, whose sockets it must keep.
  if (session->owner && session->owner->session == session) leave(*session->owner);
  session->anchor.release();
  *session = {};
  if (session == displayed) {
    show(command_session());
  } else {
    status_line_update();
  }
}

session_entry* session_by_number(std::string_view text) {
  // Nine digits fit an int; longer input is refused before it is converted.
  if (!all_digits(text) || text.size() > 9) return nullptr;
  const auto number = static_cast<size_t>(parse_decimal(text));
  return number < table.size() && table[number].type != SessionType::free ? &table[number] : nullptr;
}

session_entry* session_named_by(std::span<const std::string> argv, session_entry* otherwise) {
  // A wrong number gives null, not the fallback.
  if (argv.size() > 1) return session_by_number(argv[1]);
  return otherwise && otherwise->type != SessionType::free ? otherwise : nullptr;
}

void session_make_current(session_entry* session) {
  if (session && is_client_session(*session)) show(*session);
}

void session_visit(session_entry& session) {
  if (&session == displayed) return;
  // Must be set before show() changes displayed.
  previous = displayed;
  show(session);
}

std::span<session_entry> session_table() { return table; }
session_entry& command_session() { return table.front(); }
session_entry& displayed_session() { return *displayed; }
session_entry* previous_session() { return previous; }
session_entry* trace_session() { return table.back().type == SessionType::trace ? &table.back() : nullptr; }

bool is_client_session(const session_entry& session) {
  return session.type != SessionType::free && session.type != SessionType::command &&
         session.type != SessionType::trace;
}

bool at_console() {
  const Socket& console = command_session().input ? command_session().input : main_process().input;
  return current_process->input.number() == console.number();
}

void session_record(session_entry& session, std::string_view text) {
  pc::File& file = session.record_file;
  if (!file) return;
  const bool as_text = sock_mode(session.output) == SocketMode::ascii;
  // In ASCII mode "a\n" and "a\r\n" are both stored as "a\r\n", since CR is dropped and LF brings
  // its own. In other modes the bytes are copied as they are.
  for (const char c : text) {
    if (as_text && c == '\n') file.put('\r');
    if (!as_text || c != '\r') file.put(c);
  }
  if (text.find_first_of("\r\n") != text.npos) file.flush();
}

// Turning raw off sets both flags, whatever they were before.
void session_set_raw(session_entry& session, bool raw) { session.echo = session.line_mode = !raw; }

}  // namespace zorv
