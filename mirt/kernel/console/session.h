#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/core/weak.h"
#include "platform/drive.h"

/// Console sessions: the command interpreter, the Trace session and one for each interactive client,
/// taking turns on the one screen and keyboard. What a process writes to a session's output socket is
/// painted by the display when the session is on screen, and what is typed while it is on screen arrives
/// at its input socket.
///
///     session_entry* const session = session_create(host, SessionType::telnet, false, true);
///     if (!session) return out_put_string("Too many sessions\n"), 1;
///     ...
///     session_free(session);
namespace mirt {

enum class SessionType : int16_t {
  free,
  telnet,
  ftp,
  ax25,
  finger,
  ping,
  netrom,
  command,
  more,
  hopcheck,
  tip,
  ppp_pap,
  trace,
  rawif,
  rlogin,
};

/// By type; the free type has an empty name.
extern const char* const session_type_names[15];
const char* session_type_name(SessionType type);

/// The line history of a session: NUL-terminated lines with their line end; an empty entry starts with 0.
constexpr int history_entries = 10;
constexpr size_t history_entry_size = 162;
using LineHistory = std::array<std::array<char, history_entry_size>, history_entries>;

/// Line editor modes.
namespace edit_mode {
constexpr int16_t binary = 0;  ///< every key is delivered at once
constexpr int16_t line = 1;
}  // namespace edit_mode

/// A row of the session table. Rows are never freed, but the session in one can end during any wait;
/// check its type, or hold it by `Weak`.
struct session_entry {
  SessionType type = SessionType::free;
  std::string name;
  void* client = nullptr;  ///< the client's own control block, for the types that have one
  int client_data_socket =
      -1;  ///< an FTP client's data connection, which `session` and `reset` show and act on

  Weak<process_record> owner;
  Weak<process_record> attached[2];  ///< killed with the session; the second is "upload"

  Socket network;  ///< the session's connection, if any

  pc::File record;
  std::string record_name;
  pc::File upload;
  std::string upload_name;

  /// The line being typed, and whether one has been begun.
  std::string pending;
  bool pending_line = false;
  int16_t echo = 1;
  int16_t mode = edit_mode::line;
  int16_t lf_ends = 1;  ///< a finished line ends with LF, whatever key ended it

  screen_save screen;

  Socket input;   ///< typed lines arrive here
  Socket output;  ///< what is to be shown

  /// The standard sockets that the owner had before, which stay open as long as the session.
  Socket owner_input;
  Socket owner_output;

  int16_t paging = 0;          ///< the display stops at "--More--" after each screenful
  int16_t rows_left = 0;       ///< lines the display may still write; its address is the event of a key
  int16_t paused = 0;          ///< "--More--" is shown
  int16_t prompt_pending = 0;  ///< the command session's prompt is to be shown again
  int16_t make_current = 0;

  LineHistory history{};
  int16_t history_index = 0;
  int16_t split = 0;  ///< the session types in a two-row window at the bottom

  Anchor anchor;
};

constexpr int session_rows = 8;

/// The table, in order: row 0 the Trace session, row 1 the command session, then the clients.
std::span<session_entry, session_rows> session_table();

/// Session number n is row n + 1; the Trace session has none.
int session_number(const session_entry& session);

/// The standing sessions, null until start-up has made them.
extern session_entry* command_session;
extern session_entry* trace_session;

/// The session on screen, and the one on screen before the last switch by a key, which commands without
/// a session number act on. The previous one is null once it has been freed.
extern session_entry* current_session;
extern session_entry* previous_session;

/// The prompt of the command session, which start-up builds from the host name.
extern std::string console_prompt;

/// Writes the prompt into the command session without waiting, as it must be shown again.
void console_show_prompt();

/// The output socket of the session on screen, which `out_flush` flushes; -1 when there is none.
int current_session_output();

/// Lines a page of the session holds before "--More--".
int session_page_rows(const session_entry& session);

/// Takes the first free row, and makes its two new sockets the caller's input and output as well. Null
/// when every row is in use or no socket is free. Switches the screen to it when asked. Never waits.
session_entry* session_create(std::string_view name, SessionType type, bool split, bool make_current);

/// Shows what the session still has to show, kills its attached processes, closes its connection,
/// files and sockets, and frees the row. Null is ignored.
void session_free(session_entry* session);

/// The session that the words name by number, or the previous one when there are none; null for a
/// number that names no session in use.
session_entry* session_by_number(const std::string* text);

/// Puts the session on screen and wakes whoever waits for that, without changing the previous session.
/// Nothing for a free session, nor for the standing session already on screen.
void session_show(session_entry* session);

/// Puts another session on screen and makes the one that was there the previous one, as a key does.
void session_visit(session_entry& session);

}  // namespace mirt
