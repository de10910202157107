#include "zorv/kernel/console/status_line.h"

#include "platform/clock.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/console/shell.h"
#include "zorv/kernel/socket/socket.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

/// One row of the screen, filled from the left and cleared to its end.
class Line {
 public:
  Line(int row, uint8_t colour) : row_(row), colour_(colour) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() { add(std::string(pc::screen_size().columns, ' ')); }

  void add(std::string_view text, bool blinking = false) {
    column_ = pc::screen_paint(row_, column_, text, colour_ | (blinking ? pc::attribute_blink : 0));
  }
  size_t room() const { return pc::screen_size().columns - column_; }

 private:
  int row_;
  uint8_t colour_;
  int column_ = 0;
};

void draw_servers(Line line) {
  const StatusCounts& counts = status_counts;
  if (counts.new_mail != 0) line.add("MAIL ", true);
  const std::tm now = pc::local_time(pc::now());
  line.add(strprintf("%02d:%02d %5.5u/%-6.6u", now.tm_hour, now.tm_min, heap_free_bytes(), heap_core_left()));

  const std::pair<const char*, int> servers[] = {
      {"CONV", counts.convers}, {"BBS", counts.mailbox}, {"FWD", counts.forward}, {"FTP", counts.ftp},
      {"SMTP", counts.smtp},    {"POP", counts.pop},     {"NNTP", counts.nntp}};
  for (const auto& [name, count] : servers) {
    if (count != 0) line.add(strprintf(" %s=%d", name, count));
  }
  line.add(" Ses:");
  for (const session_entry& session : session_table()) {
    if (!is_client_session(session)) continue;
    line.add(strprintf(" %u", session.number), sock_queue_length(session.output, Queue::input) > 0);
  }
}

void draw_mailbox_users(Line line) {
  line.add("BBS:");
  if (!status_mailbox_users) return;
  for (const std::string& user : status_mailbox_users()) {
    if (1 + user.size() > line.room()) break;
    line.add(" " + user);
  }
}

/// Looking up a peer's name is too much work for twice a second.
const std::string& peer_text(session_entry& session) {
  static Weak<session_entry> known;
  static int known_socket = -1;
  static std::string text;
  if (known != &session || known_socket != session.network || text.empty()) {
    known = &session;
    known_socket = session.network;
    const auto peer = sock_get_peer_name(session.network);
    text = peer ? sock_address_text(*peer) : "";
  }
  return text;
}

std::string connection_text(int socket) {
  const char* const state = sock_state_text(socket);
  if (!state) return "  LIMBO !";
  std::string text = strprintf("%4.4d St: %-12.12s", sock_queue_length(socket, Queue::output), state);
  if (const timer_record* const timer = sock_retry_timer(socket)) {
    const bool is_ax25 = sock_type(socket) == SocketType::ax25_link;
    text += strprintf(is_ax25 ? " T1: %5.5u/%5.5u ms" : " T: %5.5u/%-5.5u ms", timer_read_ms(*timer),
                      timer_duration_ms(*timer));
  }
  return text;
}

void draw_session(Line line, session_entry& session) {
  line.add(strprintf("%u %s:", session.number, session_type_name(session.type)));
  if (session.type == SessionType::more || session.type == SessionType::repeat ||
      session.type == SessionType::look) {
    line.add(strprintf(" %-.60s", session.name.c_str()));
  } else if (session.network) {
    line.add(strprintf(" %-18.18s TxQ ", peer_text(session).c_str()) + connection_text(session.network));
  }
}

}  // namespace

void status_line_update() {
  if (shell_has_console()) return;
  const NoWait not_even_for_a_name;
  const ScreenSettings& settings = screen_settings;
  if (settings.status_lines >= 1) draw_servers({0, settings.servers_colour});
  if (settings.status_lines >= 2) draw_mailbox_users({1, settings.servers_colour});
  if (settings.status_lines >= 3) draw_session({2, settings.session_colour}, displayed_session());
}

}  // namespace zorv
