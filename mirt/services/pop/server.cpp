// The POP3 server. It works on a private copy of the user's mail file and writes the mail file again
// only at QUIT, when messages were deleted, under the file's lock and keeping the mail that came since.

#include <algorithm>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/pop/pop.h"
#include "mirt/services/store/store.h"
#include "platform/drive.h"

namespace mirt {
namespace {

constexpr size_t longest_line = 1024;
constexpr size_t longest_user = 63;
constexpr int server_stack = 2048;
constexpr int lock_tries = 10;
constexpr uint32_t lock_pause_ms = 1000;

server_listener pop3_listener;

enum class PopState { auth = 1, trans = 2, done = 5 };

struct pop_message {
  uint32_t size = 0;    ///< as RETR sends it
  uint32_t offset = 0;  ///< of its "From " line in the work file
  uint32_t end = 0;     ///< where the next one begins
  bool deleted = false;
};

struct pop_session {
  int input = -1;
  int output = -1;
  PopState state = PopState::auth;
  std::string user;
  pc::File work;
  int highest = 0;
  int64_t folder_size = 0;
  bool changed = false;
  std::vector<Owned<pop_message>> messages;
};

void send_error(const pop_session& pop, const char* text) { sock_printf(pop.output, "-ERR %s\n", text); }

/// The error ends the session.
void fail(pop_session& pop, const char* text) {
  send_error(pop, text);
  pop.state = PopState::done;
}

/// A command line, cut at the limit, the rest of it dropped, and without its line end. Null at the end
/// of the input.
std::optional<std::string> read_command(int socket) {
  const auto line = sock_read_line_cut(socket, longest_line + 1);
  if (!line) return std::nullopt;
  return std::string(strip_newline(*line));
}

std::string_view next_word(std::string_view text) {
  text = skip_white(text);
  return text.substr(0, text.find_first_of(" \t"));
}

/// Walks the lines of a text file in pieces of at most `longest_line`, knowing which piece starts a line.
struct LineReader {
  pc::File& file;
  bool at_line_start = true;

  struct Piece {
    std::string text;
    bool starts_line;
  };

  std::optional<Piece> next() {
    auto text = file.read_line(longest_line);
    if (!text) return std::nullopt;
    Piece piece{std::move(*text), at_line_start};
    at_line_start = piece.text.ends_with('\n');
    return piece;
  }
};

/// Copies the mail file into the work file and lists its messages. Empty when it worked, else the
/// error text; `ends` says whether the error ends the session.
const char* copy_folder(pop_session& pop, pc::File& mail, bool& ends) {
  pop.work = pc::open_temporary(node_path(NodePath::mail_spool), false);
  if (!pop.work) return "Unable to create work folder";
  LineReader reader{mail};
  pop_message* current = nullptr;
  while (auto piece = reader.next()) {
    const int64_t position = pop.work.tell();
    if (piece->starts_line && is_separator_line(piece->text)) {
      proc_yield();
      Owned<pop_message> entry = heap_new<pop_message>();
      if (!entry) {
        ends = true;
        return "Unable to create pointer list";
      }
      if (current) current->end = static_cast<uint32_t>(position);
      current = entry.get();
      current->offset = static_cast<uint32_t>(position);
      pop.messages.push_back(std::move(entry));
    }
    if (current) {
      // Whole lines count as RETR sends them: the text, a dot before a leading dot, CR LF.
      const std::string_view text = strip_newline(piece->text);
      current->size += static_cast<uint32_t>(text.size());
      if (piece->starts_line && text.starts_with('.')) current->size += 1;
      if (piece->text.ends_with('\n')) current->size += 2;
    }
    pop.work.write(piece->text);
  }
  // A last line without its line end is still a line that RETR ends.
  if (current && !reader.at_line_start) current->size += 2;
  if (current) current->end = static_cast<uint32_t>(pop.work.tell());
  if (mail.failed() || !pop.work.flush()) return "Unable to create work folder";
  return nullptr;
}

void open_folder(pop_session& pop) {
  const std::string path = mail_file_name(pop.user);
  if (!pc::file_info(path)) {
    sock_put_string(pop.output, "+OK you have 0 messages\n");
    pop.state = PopState::trans;
    return;
  }
  // Under the lock no one rewrites the file while it is copied.
  const MailLock lock = lock_file_retry(node_path(NodePath::mail_spool), pop.user, lock_tries, lock_pause_ms);
  const auto info = pc::file_info(path);
  pc::File mail = lock && info ? pc::open(path, "r") : pc::File();
  if (!mail) return send_error(pop, "Unable to open mail folder");
  pop.folder_size = info->size;
  bool ends = false;
  if (const char* error = copy_folder(pop, mail, ends)) {
    pop.work = {};
    pop.messages.clear();
    send_error(pop, error);
    if (ends) pop.state = PopState::done;
    return;
  }
  sock_printf(pop.output, "+OK you have %d messages\n", static_cast<int>(pop.messages.size()));
  pop.highest = 0;
  pop.state = PopState::trans;
}

void on_user(pop_session& pop, std::string_view rest) {
  pop.user = std::string(next_word(rest));
  sock_put_string(pop.output, "+OK user\n");
}

void on_pass(pop_session& pop, std::string_view rest) {
  const bool fits = !pop.user.empty() && pop.user.size() <= longest_user;
  if (!fits || !popusers_check(pop.user, next_word(rest))) {
    log_event(pop.output, "POP3 access DENIED to %s", pop.user.c_str());
    return send_error(pop, "Access DENIED!!");
  }
  log_event(pop.output, "POP3 access granted to %s", pop.user.c_str());
  open_folder(pop);
}

/// The message number after the command word, or 0 when there is none (not a blank and digits, or out
/// of range).
int message_number(const pop_session& pop, std::string_view& rest) {
  if (!rest.starts_with(' ')) return 0;
  rest = skip_white(rest);
  const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  if (digits == 0) return 0;
  long long value = 0;
  for (const char digit : rest.substr(0, digits)) value = std::min(value * 10 + (digit - '0'), 1LL << 32);
  rest.remove_prefix(digits);
  return value >= 1 && value <= std::ssize(pop.messages) ? static_cast<int>(value) : 0;
}

bool has_number(std::string_view rest) { return rest.starts_with(' ') && !skip_white(rest).empty(); }

pop_message& entry(pop_session& pop, int number) { return *pop.messages[number - 1]; }

struct Totals {
  int count = 0;
  long octets = 0;
};

Totals totals(const pop_session& pop, bool deleted_too) {
  Totals sum;
  for (const auto& message : pop.messages) {
    if (message->deleted && !deleted_too) continue;
    ++sum.count;
    sum.octets += message->size;
  }
  return sum;
}

/// Sends the message's lines, a '.' before each that begins with one. With `body_lines` it stops after
/// that many lines past the first empty one. False when the work file failed, which ends the session.
bool send_lines(pop_session& pop, const pop_message& message, std::optional<long> body_lines) {
  if (!pop.work.seek(message.offset)) return false;
  LineReader reader{pop.work};
  bool in_body = false;
  while (pop.work.tell() < message.end) {
    auto piece = reader.next();
    if (!piece) break;
    if (piece->starts_line) {
      if (in_body && body_lines && (*body_lines)-- <= 0) break;
      if (piece->text.starts_with('.')) sock_put_string(pop.output, ".");
      if (strip_newline(piece->text).empty()) in_body = true;
    }
    sock_put_string(pop.output, piece->text);
  }
  if (!reader.at_line_start) sock_put_string(pop.output, "\n");
  if (pop.work.failed()) return false;
  sock_put_string(pop.output, ".\n");
  return true;
}

void on_stat(pop_session& pop, std::string_view) {
  const Totals sum = totals(pop, false);
  sock_printf(pop.output, "+OK %d %ld\n", sum.count, sum.octets);
}

void on_list(pop_session& pop, std::string_view rest) {
  if (has_number(rest)) {
    const int number = message_number(pop, rest);
    if (!number || entry(pop, number).deleted) return send_error(pop, "non existent or deleted message");
    sock_printf(pop.output, "+OK %d %ld\n", number, static_cast<long>(entry(pop, number).size));
    return;
  }
  const Totals sum = totals(pop, false);
  sock_printf(pop.output, "+OK %d messages (%ld octets)\n", sum.count, sum.octets);
  for (size_t i = 0; i < pop.messages.size(); ++i) {
    if (!pop.messages[i]->deleted)
      sock_printf(pop.output, "%d %ld\n", static_cast<int>(i + 1), static_cast<long>(pop.messages[i]->size));
  }
  sock_put_string(pop.output, ".\n");
}

void on_retr(pop_session& pop, std::string_view rest) {
  const int number = message_number(pop, rest);
  if (!number || entry(pop, number).deleted) return send_error(pop, "no such message");
  sock_printf(pop.output, "+OK %ld octets\n", static_cast<long>(entry(pop, number).size));
  // Without its end mark the client cannot take a part for the whole.
  if (!send_lines(pop, entry(pop, number), std::nullopt)) return fail(pop, "Unable to open mail folder");
  pop.highest = std::max(pop.highest, number);
}

void on_dele(pop_session& pop, std::string_view rest) {
  const std::string_view word = next_word(rest);
  if (!rest.starts_with(' ') || word.empty() || word.find_first_not_of("0123456789") == 0)
    return send_error(pop, "no such message");
  const int number = message_number(pop, rest);
  if (!number || entry(pop, number).deleted) return send_error(pop, "attempt to access deleted message");
  entry(pop, number).deleted = true;
  pop.changed = true;
  sock_printf(pop.output, "+OK message %d deleted\n", number);
}

void on_noop(pop_session& pop, std::string_view) { sock_put_string(pop.output, "+OK\n"); }

void on_last(pop_session& pop, std::string_view) { sock_printf(pop.output, "+OK %d\n", pop.highest); }

void on_top(pop_session& pop, std::string_view rest) {
  if (!has_number(rest)) return send_error(pop, "No message specified");
  const int number = message_number(pop, rest);
  if (!number || entry(pop, number).deleted) return send_error(pop, "non existent or deleted message");
  const long lines = std::max(0L, static_cast<long>(string_to_long(skip_white(rest))));
  sock_put_string(pop.output, "+OK\n");
  if (!send_lines(pop, entry(pop, number), lines)) fail(pop, "Unable to open mail folder");
}

void on_rset(pop_session& pop, std::string_view) {
  for (auto& message : pop.messages) message->deleted = false;
  pop.highest = 0;
  pop.changed = false;
  const Totals sum = totals(pop, true);
  sock_printf(pop.output, "+OK %d messages (%ld octets)\n", sum.count, sum.octets);
}

/// Copies the work file's lines from `from` to `to` into the new mail file.
bool copy_range(pc::File& work, int64_t from, int64_t to, pc::File& out) {
  if (!work.seek(from)) return false;
  while (work.tell() < to) {
    const auto piece = work.read_line(longest_line);
    if (!piece) break;
    out.write(*piece);
  }
  return !work.failed() && !out.failed();
}

/// Writes the mail file again without the deleted messages. The error text, "" when it has been sent
/// already, or null when it worked.
const char* update_folder(pop_session& pop) {
  const bool keeps_any = (!pop.messages.empty() && pop.messages.front()->offset > 0) ||
                         std::ranges::any_of(pop.messages, [](const auto& m) { return !m->deleted; });
  const auto keep = [&pop](pc::File& out) {
    // Text before the first separator belongs to no message, and stays.
    if (!pop.messages.empty() && !copy_range(pop.work, 0, pop.messages.front()->offset, out)) return false;
    for (const auto& message : pop.messages) {
      if (message->deleted) continue;
      proc_yield();
      if (!copy_range(pop.work, message->offset, message->end, out)) return false;
    }
    return true;
  };
  switch (
      pop_rewrite_folder({pop.output, pop.user, pop.folder_size, "-ERR ", longest_line, keeps_any, keep})) {
    case FolderRewrite::written: return nullptr;
    case FolderRewrite::status_reported: return "";
    case FolderRewrite::new_mail_unread: return "Unable to add new mail to folder";
    case FolderRewrite::failed: break;
  }
  return "Unable to update mail folder";
}

void on_quit(pop_session& pop, std::string_view) {
  if (pop.work && pop.changed) {
    if (const char* error = update_folder(pop)) {
      if (*error) send_error(pop, error);
      pop.state = PopState::done;
      return;
    }
  }
  sock_printf(pop.output, "+OK %s POP3 server signing off\n", host_name.value_or("").c_str());
  pop.state = PopState::done;
}

struct pop_command_row {
  std::string_view word;  ///< a line need only begin with it
  void (*run)(pop_session&, std::string_view rest);
};

constexpr pop_command_row auth_commands[] = {
    {"USER ", on_user},
    {"PASS ", on_pass},
    {"QUIT", on_quit},
};

constexpr pop_command_row trans_commands[] = {
    {"STAT", on_stat}, {"LIST", on_list}, {"RETR", on_retr}, {"DELE", on_dele}, {"NOOP", on_noop},
    {"LAST", on_last}, {"TOP", on_top},   {"RSET", on_rset}, {"QUIT", on_quit},
};

template <size_t N>
bool dispatch(pop_session& pop, const pop_command_row (&table)[N], std::string_view line) {
  for (const pop_command_row& row : table) {
    if (line.starts_with(row.word)) {
      row.run(pop, line.substr(row.word.size()));
      return true;
    }
  }
  return false;
}

void execute(pop_session& pop, std::string_view line) {
  switch (pop.state) {
    case PopState::auth:
      if (!dispatch(pop, auth_commands, line)) send_error(pop, "(AUTH) expected USER, PASS or QUIT");
      return;
    case PopState::trans:
      if (!dispatch(pop, trans_commands, line)) send_error(pop, "(TRANS) unsupported/unrecognized command");
      return;
    default: fail(pop, "(TOP) State Error!!");
  }
}

void serve(Socket connection) {
  sock_set_mode(connection, sock_mode::ascii);
  pop3_serve(connection, connection);
}

}  // namespace

void pop3_serve(int input, int output) {
  log_event(output, "open POP3");
  {
    Owned<pop_session> pop = heap_new<pop_session>();
    if (!pop) {
      out_put_string("No space\n");
      log_event(output, "close POP3- no space");
      return;
    }
    pop->input = input;
    pop->output = output;
    sock_printf(output, "+OK %s POP3 ready\n", host_name.value_or("").c_str());
    while (pop->state != PopState::done) {
      sock_flush(output);
      const auto line = read_command(input);
      if (!line) break;
      if (!line->empty()) execute(*pop, *line);
    }
    sock_flush(output);
  }
  log_event(output, "close POP3");
}

int pop3_start(Args argv) {
  if (pop3_listener.socket != -1) return 0;
  proc_rename(current_process, "POP3 listener");
  const uint16_t port = port_argument(argv, 110);
  tcp_listen(pop3_listener, port, {"POP3 server", server_stack, "No space\n", serve});
  return 0;
}

int pop3_stop(Args) { return listener_stop(pop3_listener); }

}  // namespace mirt
