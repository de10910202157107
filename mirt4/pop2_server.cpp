// The POP2 server. Like the POP3 server it works on a private copy of the user's mail file, and writes
// the mail file again at the end only when messages were acknowledged, under the file's lock and
// keeping the mail that came since. Every error ends the session, and the end of the session writes
// the deletions made so far.

#include <cstring>
#include <limits>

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
#include "mirt4/pop2.h"
#include "platform/drive.h"

namespace mirt {
namespace {

constexpr size_t longest_command = 128;
constexpr size_t longest_user = 63;
constexpr size_t file_piece = 1024;
constexpr int server_stack = 1536;
constexpr int lock_tries = 10;
constexpr uint32_t lock_pause_ms = 1000;
constexpr std::string_view error_prefix = "- ERROR: ";

server_listener pop2_listener;

enum class Pop2State { auth = 1, mbox = 2, item = 3, next = 4, done = 5 };

struct pop2_session {
  int input = -1;
  int output = -1;
  Pop2State state = Pop2State::auth;
  std::string user;
  pc::File work;
  int message_count = 0;
  int current = 0;
  int32_t current_size = 0;  ///< 0 when the message is deleted or missing
  int64_t message_start = 0;
  int64_t folder_size = 0;
  bool changed = false;
  uint16_t bitmap_words = 0;
  HeapBytes bitmap;  ///< bit (n-1) mod 16 of word (n-1) div 16 marks message n deleted
};

uint16_t* bitmap_word(pop2_session& pop, int number) {
  return static_cast<uint16_t*>(pop.bitmap.get()) + (number - 1) / 16;
}

bool is_marked(pop2_session& pop, int number) {
  return number >= 1 && number <= pop.message_count && (*bitmap_word(pop, number) >> ((number - 1) % 16) & 1);
}

void mark(pop2_session& pop, int number) {
  if (number < 1 || number > pop.message_count) return;
  *bitmap_word(pop, number) = static_cast<uint16_t>(*bitmap_word(pop, number) | 1u << ((number - 1) % 16));
}

/// The error ends the session.
void fail(pop2_session& pop, const char* text) {
  sock_printf(pop.output, "- ERROR: %s\n", text);
  pop.state = Pop2State::done;
}

/// A command line, cut at the limit, the rest of it dropped, and without its line end. Null at the end
/// of the input.
std::optional<std::string> read_command(int socket) {
  const auto line = sock_read_line_cut(socket, longest_command + 1);
  if (!line) return std::nullopt;
  return std::string(strip_newline(*line));
}

/// Walks the lines of a text file in pieces, knowing which piece starts a line, so that a long line is
/// one line however many pieces it takes.
struct LineReader {
  pc::File& file;
  bool at_line_start = true;

  struct Piece {
    std::string text;
    bool starts_line;
    bool ends_line;
  };

  std::optional<Piece> next() {
    auto text = file.read_line(file_piece);
    if (!text) return std::nullopt;
    const bool ends = text->ends_with('\n');
    Piece piece{std::move(*text), at_line_start, ends};
    at_line_start = ends;
    return piece;
  }
};

bool starts_message(const LineReader::Piece& piece) {
  return piece.starts_line && is_separator_line(piece.text);
}

/// What a line of the message costs as it is sent: its text, and CR LF once at its end.
int32_t piece_size(const LineReader::Piece& piece, bool last_of_file) {
  const auto length = static_cast<int32_t>(strip_newline(piece.text).size());
  return length + (piece.ends_line || last_of_file ? 2 : 0);
}

/// Finds message `number` in the work file, with its size and first line. A deleted one gets size 0.
void select_message(pop2_session& pop, int number) {
  pop.current = number;
  pop.current_size = 0;
  if (number < 1 || number > pop.message_count || !pop.work.seek(0)) return;
  LineReader reader{pop.work};
  int seen = 0;
  int64_t position = 0;
  int32_t size = 0;
  while (auto piece = reader.next()) {
    if (starts_message(*piece)) {
      if (++seen > number) break;
      if (seen == number) pop.message_start = position;
    }
    if (seen == number) size += piece_size(*piece, false);
    position = pop.work.tell();
  }
  if (seen == number && !reader.at_line_start) size += 2;
  if (pop.work.failed()) size = 0;
  if (size > 0 && !pop.work.seek(pop.message_start)) size = 0;
  pop.current_size = is_marked(pop, number) ? 0 : size;
}

void size_reply(pop2_session& pop) {
  if (pop.current_size > 0 || (pop.current >= 1 && pop.current <= pop.message_count)) {
    sock_printf(pop.output, "=%ld characters in Message #%d\n", static_cast<long>(pop.current_size),
                pop.current);
  } else {
    sock_printf(pop.output, "=%d No more messages in this folder\n", 0);
  }
}

/// Copies the mail file into a new work file, counting its messages. False when the copy failed.
bool copy_folder(pop2_session& pop, pc::File& mail) {
  pop.work = pc::open_temporary(node_path(NodePath::mail_spool), false);
  if (!pop.work) return false;
  LineReader reader{mail};
  while (auto piece = reader.next()) {
    if (starts_message(*piece)) {
      ++pop.message_count;
      proc_yield();
    }
    if (!pop.work.write(piece->text)) return false;
  }
  return !mail.failed() && pop.work.flush();
}

void open_folder(pop2_session& pop) {
  const std::string path = mail_file_name(pop.user);
  if (!pc::file_info(path)) {
    sock_put_string(pop.output, "+ No mail, sorry\n");
    return;
  }
  {
    // Under the lock no one rewrites the file while it is copied.
    const MailLock lock =
        lock_file_retry(node_path(NodePath::mail_spool), pop.user, lock_tries, lock_pause_ms);
    const auto info = pc::file_info(path);
    pc::File mail = lock && info ? pc::open(path, "r") : pc::File();
    if (!mail || !copy_folder(pop, mail)) {
      pop.work = {};
      pop.message_count = 0;
      return fail(pop, "Unable to open mail folder");
    }
    pop.folder_size = info->size;
  }
  pop.bitmap_words =
      static_cast<uint16_t>(pop.message_count / 16 + (pop.message_count % 16 || pop.message_count < 16));
  pop.bitmap.reset(heap_calloc(pop.bitmap_words, sizeof(uint16_t)));
  if (!pop.bitmap) {
    pop.work = {};
    return fail(pop, "Unable to create message status array");
  }
  sock_printf(pop.output, "#%d messages in this folder\n", pop.message_count);
  pop.current = 0;
  pop.current_size = 0;
  pop.state = Pop2State::mbox;
}

/// Copies the work file's lines to the new mail file, leaving out the messages marked deleted. Text
/// before the first message belongs to none, and stays.
bool copy_kept(pop2_session& pop, pc::File& out) {
  if (!pop.work.seek(0)) return false;
  LineReader reader{pop.work};
  int number = 0;
  while (auto piece = reader.next()) {
    if (starts_message(*piece)) {
      ++number;
      proc_yield();
    }
    if (!is_marked(pop, number) && !out.write(piece->text)) return false;
  }
  return !pop.work.failed();
}

/// Writes the mail file again without the acknowledged messages. The error text, "" when it has been
/// sent already, or null when it worked.
const char* update_folder(pop2_session& pop) {
  const auto keep = [&pop](pc::File& out) { return copy_kept(pop, out); };
  switch (pop_rewrite_folder({pop.output, pop.user, pop.folder_size, error_prefix, file_piece, true, keep})) {
    case FolderRewrite::written: return nullptr;
    case FolderRewrite::status_reported: return "";
    case FolderRewrite::new_mail_unread:
    case FolderRewrite::failed: break;
  }
  return "Unable to update mail folder";
}

/// At QUIT and at the end of the session. Once.
void close_folder(pop2_session& pop) {
  if (pop.work && pop.changed) {
    pop.changed = false;
    if (const char* error = update_folder(pop)) {
      if (*error) sock_printf(pop.output, "- ERROR: %s\n", error);
      pop.state = Pop2State::done;
    }
  }
  pop.work = {};
  pop.bitmap.reset();
}

void on_helo(pop2_session& pop, std::string_view line) {
  // "HELO user password": the password is the rest of the line, blanks and all.
  const size_t blank = line.find(' ');
  std::string_view rest = blank == line.npos ? std::string_view() : line.substr(blank + 1);
  const size_t second = rest.find(' ');
  const std::string_view user = rest.substr(0, second);
  const std::string_view password = second == rest.npos ? std::string_view() : rest.substr(second + 1);
  if (user.empty() || user.size() > longest_user || !popusers_check(user, password))
    return fail(pop, "Access denied");
  pop.user = std::string(user);
  open_folder(pop);
}

void on_quit(pop2_session& pop) {
  close_folder(pop);
  pop.state = Pop2State::done;
}

/// The number after the current one; past the end of the range there is no message either way.
int next_number(const pop2_session& pop) {
  return pop.current < std::numeric_limits<int>::max() ? pop.current + 1 : pop.current;
}

void on_read(pop2_session& pop, std::string_view line) {
  const std::string_view rest = line.substr(4);
  if (rest.starts_with(' ') && !skip_white(rest).empty()) {
    select_message(pop, string_to_long(skip_white(rest)));
  } else {
    select_message(pop, next_number(pop));
  }
  size_reply(pop);
  pop.state = Pop2State::item;
}

void on_retr(pop2_session& pop) {
  if (pop.current_size <= 0) return fail(pop, "Msg already deleted");
  if (!pop.work.seek(pop.message_start)) return fail(pop, "Unable to open mail folder");
  LineReader reader{pop.work};
  int32_t left = pop.current_size;
  while (left > 0) {
    auto piece = reader.next();
    if (!piece) break;
    left -= piece_size(*piece, false);
    sock_put_string(pop.output, strip_newline(piece->text));
    if (piece->ends_line) sock_put_string(pop.output, "\n");
  }
  if (!reader.at_line_start) sock_put_string(pop.output, "\n");
  if (pop.work.failed()) return fail(pop, "Unable to open mail folder");
  pop.state = Pop2State::next;
}

void on_ackd(pop2_session& pop) {
  mark(pop, pop.current);
  pop.changed = true;
  select_message(pop, next_number(pop));
  size_reply(pop);
  pop.state = Pop2State::item;
}

void on_acks(pop2_session& pop) {
  select_message(pop, next_number(pop));
  size_reply(pop);
  pop.state = Pop2State::item;
}

void on_nack(pop2_session& pop) {
  select_message(pop, pop.current);
  size_reply(pop);
  pop.state = Pop2State::item;
}

bool is(std::string_view line, std::string_view word) { return line.starts_with(word); }

void execute(pop2_session& pop, std::string_view line) {
  switch (pop.state) {
    case Pop2State::auth:
      if (is(line, "HEL")) return on_helo(pop, line);
      if (is(line, "QUIT")) return on_quit(pop);
      return fail(pop, "(AUTH) Expected HELO or QUIT command");
    case Pop2State::mbox:
      if (is(line, "READ")) return on_read(pop, line);
      if (is(line, "QUIT")) return on_quit(pop);
      return fail(pop, "(MBOX) Expected READ or QUIT command");
    case Pop2State::item:
      if (is(line, "READ")) return on_read(pop, line);
      if (is(line, "RETR")) return on_retr(pop);
      if (is(line, "QUIT")) return on_quit(pop);
      return fail(pop, "(ITEM) Expected READ, RETR, or QUIT command");
    case Pop2State::next:
      if (is(line, "ACKD")) return on_ackd(pop);
      if (is(line, "ACKS")) return on_acks(pop);
      if (is(line, "NACK")) return on_nack(pop);
      return fail(pop, "(NEXT) Expected ACKD, ACKS, or NACK command");
    default: fail(pop, "(TOP) State Error!!");
  }
}

void serve(Socket connection) {
  sock_set_mode(connection, sock_mode::ascii);
  pop2_serve(connection, connection);
}

}  // namespace

void pop2_serve(int input, int output) {
  log_event(output, "POP  open");
  {
    Owned<pop2_session> pop = heap_new<pop2_session>();
    if (!pop) {
      out_put_string("No space\n");
      log_event(output, "POP  close");
      return;
    }
    pop->input = input;
    pop->output = output;
    sock_printf(output, "+ POP2 %s\n", host_name.value_or("").c_str());
    bool lost = false;
    while (pop->state != Pop2State::done) {
      sock_flush(output);
      const auto line = read_command(input);
      if (!line) {
        lost = true;
        break;
      }
      if (!line->empty()) execute(*pop, *line);
    }
    close_folder(*pop);
    if (!lost) sock_put_string(output, "+ Bye, thanks for calling\n");
    sock_flush(output);
  }
  log_event(output, "POP  close");
}

int pop2_start(Args argv) {
  if (pop2_listener.socket != -1) return 0;
  proc_rename(current_process, "POP listener");
  const uint16_t port = port_argument(argv, 109);
  tcp_listen(pop2_listener, port, {"POP server", server_stack, "No space\n", serve});
  return 0;
}

int pop2_stop(Args) { return listener_stop(pop2_listener); }

}  // namespace mirt
