/*
 * Carries out the commands that list, resume, configure, close, reset and kick sessions. A handler
 * finds its session by number or takes the previous one, and then acts on its sockets or wakes its
 * processes; no row is freed here. Since output, name lookups and socket actions can wait, the
 * code copies what it needs from a row beforehand, or checks through a Weak that the session is
 * still there.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

/// A line of the listing, but for its peer, whose name may have to be waited for.
struct ListingLine {
  std::string text;
  std::optional<socket_address> peer;
  const char* peer_gap = "";
};

int queued(int socket, Queue which) { return std::max(sock_queue_length(socket, which), 0); }

// The caller passes as unshown what still waits in the session's output socket. It is added to the
// receive queue, so 120 unshown and 30 in the connection give 150. A socket without a state text
// shows as "Limbo!".
std::string connection_columns(const session_entry& session, int socket, int unshown) {
  const char* const state = sock_state_text(socket);
  return strprintf("%-8s%6d%6d %-13s", session_type_name(session.type),
                   unshown + queued(socket, Queue::input), queued(socket, Queue::output),
                   state ? state : "Limbo!");
}

void describe(const session_entry& session, std::vector<ListingLine>& lines) {
  lines.push_back({strprintf("%c%-3u%-4d%c  ", &session == previous_session() ? '*' : ' ', session.number,
                             session.network.number(), session.screen.kind == SaveKind::file ? 'F' : 'M') +
                       connection_columns(session, session.network, queued(session.output, Queue::input)) +
                       (session.name.empty() ? "" : session.name + " "),
                   sock_get_peer_name(session.network)});
  if (session.type == SessionType::ftp) {
    const int second = session.second_socket;
    // The unshown output is already counted in the session's first line, hence 0 here.
    lines.push_back({strprintf("    %-4d   ", second) + connection_columns(session, second, 0) + session.name,
                     sock_get_peer_name(second), " "});
  }
  if (session.record_file) lines.push_back({"    Record: " + session.record_file.path()});
  if (session.uploader) lines.push_back({"    Upload: " + session.upload_name});
}

int list_sessions() {
  // All rows are read before the first output, because sessions may end while a name is looked up.
  // The lines hold their own copies.
  std::vector<ListingLine> lines = {{" #  S#  Sw Type     Rcv-Q Snd-Q State        Remote socket"}};
  for (const session_entry& session : session_table()) {
    if (is_client_session(session)) describe(session, lines);
  }
  for (const ListingLine& line : lines) {
    const std::string peer = line.peer ? line.peer_gap + ("(" + sock_address_text(*line.peer) + ")") : "";
    if (out_put_string(line.text + peer + "\n") < 0) break;
  }
  return 0;
}

int swap_command(Args argv) {
  SaveKind& kind = screen_settings.save_kind;
  if (argv.size() < 2) {
    out_put_string(kind == SaveKind::file ? "Tmp files\n" : "Memory\n");
  } else {
    // Any word beginning with "f" chooses files, and anything else chooses memory.
    kind = starts_with_nocase(argv[1], "f") ? SaveKind::file : SaveKind::memory;
  }
  return 0;
}

int split_command(Args argv, session_entry& session) {
  // Works on a copy, so that session_set_split() makes the change itself, and only on a result of
  // 0.
  bool split = session.split;
  const int result = param_set_bool(split, "Set split on/off", argv);
  if (result == 0) session_set_split(session, split);
  return result;
}

// True for "sw" against "swap". An empty word is refused, as it would otherwise match every name.
bool abbreviates(std::string_view word, std::string_view name) {
  return !word.empty() && starts_with_nocase(name, word);
}

int invalid_session() {
  out_put_string("Invalid session\n");
  return -1;
}

/// The first action may yield, and the session may end meanwhile.
template <class Action>
void on_connections(session_entry& session, Action action) {
  const Weak<session_entry> alive = &session;
  action(session.network);
  if (alive && session.second_socket != -1) action(session.second_socket);
}

}  // namespace

int session_command(Args argv) {
  if (argv.size() < 2) return list_sessions();
  if (abbreviates(argv[1], "swap")) return swap_command(argv.subspan(1));

  session_entry* const session = session_by_number(argv[1]);
  if (!session) {
    out_printf("Session %s not active\n", argv[1].c_str());
    return 1;
  }
  // The numbers of the Command and Trace sessions are accepted but display nothing, as
  // session_make_current() ignores those two.
  if (argv.size() == 2) return resume_session_command(argv, session);
  if (abbreviates(argv[2], "flow"))
    return param_set_bool(session->flow, "Set flowmode on/off", argv.subspan(2));
  if (abbreviates(argv[2], "split")) return split_command(argv.subspan(2), *session);
  out_put_string("usage:session # [flow [on/off]] | [split [on/off]]\n");
  return 1;
}

int resume_session_command(Args, session_entry* previous) {
  session_make_current(previous);
  return 0;
}

int close_command(Args argv, session_entry* previous) {
  session_entry* const session = session_named_by(argv, previous);
  if (!session) return invalid_session();
  // The owners of these two types are alerted directly; for the others the shutdown below is the
  // only signal.
  if (session->type == SessionType::more || session->type == SessionType::look) {
    proc_alert(session->owner, wake::aborted);
  }
  sock_shutdown(session->network, Shutdown::sending);
  return 0;
}

int reset_command(Args argv, session_entry* previous) {
  session_entry* const session = session_named_by(argv, previous);
  if (!session) return invalid_session();
  // The Command and Trace rows belong to the process that ran sessions_start(), which a reset must
  // not abort.
  if (is_client_session(*session)) proc_alert(session->owner, wake::aborted);
  proc_alert(session->helper, wake::aborted);
  // Unlike close, which only ends the sending side of the first connection, this aborts both
  // connections of an FTP session.
  on_connections(*session, [](int socket) { sock_shutdown(socket, Shutdown::abort); });
  return 0;
}

int kick_command(Args argv, session_entry* previous) {
  session_entry* const session = session_named_by(argv, previous);
  if (!session) return invalid_session();
  on_connections(*session, sock_kick);
  return 0;
}

}  // namespace zorv
