#pragma once

#include <any>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/drive.h"
#include "zorv/kernel/console/session_screen.h"
#include "zorv/kernel/core/process.h"

/// Console sessions, which share the one screen and keyboard. A command that needs a session runs as a
/// process of its own, and from then on reads and writes through it:
///
///     const Session session = session_create(argv[1], SessionType::finger);
///     if (!session) return 1;
///     session->network = sock_create(Family::internet, SocketKind::stream);
///     ...
///     wait_for_enter();
namespace zorv {

enum class SessionType {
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
  dial,
  query,
  cache,
  rlogin,
  repeat,
  look,
  trace,
  axui,
  edit,
};

/// "Telnet", "AX25" and so on.
const char* session_type_name(SessionType type);

/// A row of the session table. The row stays, but its session can end during any wait unless you own it;
/// a `Weak` turns null then.
struct session_entry {
  SessionType type = SessionType::free;
  unsigned number = 0;
  std::string name;
  std::any client;  ///< the owner's own record, as a pointer, for commands that act on its session

  Weak<process_record> owner;
  Weak<process_record> helper;  ///< killed with the session, and alerted by `reset`
  Weak<process_record> uploader;

  Socket network;          ///< the connection that `close`, `reset`, `kick` and `upload` act on
  int second_socket = -1;  ///< an FTP session's other connection; whoever closes it sets -1 again

  Socket input;   ///< what is typed
  Socket output;  ///< what is to be shown

  pc::File record_file;
  std::string upload_name;

  std::string line;       ///< being edited
  bool echo = true;       ///< what is typed is shown
  bool line_mode = true;  ///< else each key is passed on at once

  bool flow = false;    ///< output stops at "--More--" after each page
  int height = 0;       ///< lines left on the page
  bool paused = false;  ///< at "--More--"
  bool split = false;   ///< typing has the two bottom rows to itself
  screen_save screen;

  Anchor anchor;
};

/// Shows what the session still has to show, kills its helpers, closes its sockets and files, and leaves
/// its owner without input and output. Never waits.
void session_free(session_entry* session);

/// The owner of a session, which frees it at the latest when its process ends or is killed.
struct SessionFree {
  void operator()(session_entry* session) const { session_free(session); }
};
using Session = std::unique_ptr<session_entry, SessionFree>;

struct SessionOptions {
  bool split = false;
  bool hidden = false;  ///< not displayed until the operator asks for it
};

/// Makes the caller the owner, and gives it the session's input and output in place of its own. Null when
/// memory or the table is full, which the caller reports. Never waits.
Session session_create(std::string_view name, SessionType type, SessionOptions options = {});

/// The session with that number, or null.
session_entry* session_by_number(std::string_view text);

/// The session that a command's optional word names, else `previous`; null when there is none.
session_entry* session_named_by(std::span<const std::string> argv, session_entry* previous);

/// Displays a client's session and wakes whoever waits on its address. Ignores null and other sessions.
void session_make_current(session_entry* session);

/// Displays any session, and makes the one that it replaces the previous one.
void session_visit(session_entry& session);

std::span<session_entry> session_table();
session_entry& command_session();
session_entry& displayed_session();

/// The one that an empty command line returns to, if any; and the Trace session, which option -n leaves out.
session_entry* previous_session();
session_entry* trace_session();

/// Whether a command made it: it is in use, and neither the Command nor the Trace session.
bool is_client_session(const session_entry& session);

/// Whether the running process reads the Command session's input, as scripts and `at` jobs also do.
bool at_console();

/// Adds to the record file, if there is one. Line ends follow the mode of the session's output socket, so
/// the file needs no switching between text and binary.
void session_record(session_entry& session, std::string_view text);

/// Turns echo and line editing off, so that keys arrive one at a time and unseen; or back on.
void session_set_raw(session_entry& session, bool raw);

/// Pages the Command session's output within a scope.
class PagedOutput {
 public:
  PagedOutput() : before_(std::exchange(command_session().flow, true)) {}
  PagedOutput(const PagedOutput&) = delete;
  PagedOutput& operator=(const PagedOutput&) = delete;
  ~PagedOutput() { command_session().flow = before_; }

 private:
  bool before_;
};

/// Creates the Trace session, if it is wanted, and the Command session, which the caller then owns.
void sessions_start(bool with_trace);

}  // namespace zorv
