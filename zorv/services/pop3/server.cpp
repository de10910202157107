// The POP3 server (RFC 1225, with XLZW). It serves a user's area, which it keeps locked while it does.

#include <cerrno>
#include <vector>

#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/station.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/dotted_text.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/pop3/commands.h"
#include "zorv/services/popmail/popmail.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/message_reader.h"
#include "zorv/services/store/rewrite.h"

namespace zorv {
namespace {

constexpr int server_stack_words = 1536;
constexpr size_t longest_line = 1023;
constexpr size_t longest_user = 64;
constexpr uint32_t idle_limit_s = 600;
// Sixteen tries have 15 pauses of 2 s between them, which makes 30 s.
constexpr Retry half_a_minute{.tries = 16, .pause_ms = 2000};

// Handlers end a session by setting finished; the loop in pop3_server sees it after the command
// and leaves.
enum class PopState { authorization, transaction, finished };

// One record of the area's index. A message's number is its place in the vector plus 1 and does
// not change during the session; deleted is a mark that takes effect at QUIT.
struct PopMessage {
  uint32_t offset;
  uint32_t size;
  bool deleted = false;
};

// All that one session holds. It is freed when pop3_server returns, so a lost connection gives up
// the area's lock as well.
struct pop3_connection {
  Socket socket;
  PopState state = PopState::authorization;
  std::string user;
  AreaLock area;
  pc::File text;
  std::vector<PopMessage> messages;
  int last = 0;  ///< the highest number that RETR has sent
};

void refuse(const pop3_connection& pop, const std::string& text) {
  sock_printf(pop.socket, "-ERR %s\n", text.c_str());
}

// Refuses and ends the session. The error number is passed by value, because sending the refusal
// may change errno before it is logged.
void folder_error(pop3_connection& pop, const std::string& text, int error_number) {
  refuse(pop, text);
  pop.state = PopState::finished;
  log_event(pop.socket, "POP error with %s: %s (errno=%d)", pop.user.c_str(), text.c_str(), error_number);
}

std::string index_damage(size_t number) { return strprintf("index damage (#%zu)", number); }

// Looks for a line such as "ann:secret:". The first line for the user decides, and the password
// must be closed by a second colon, so "ann:secret" alone does not match.
bool password_matches(const std::string& user, std::string_view password) {
  pc::File file = fopen_guarded(paths.Popusers, "r");
  if (!file) {
    const NoWait queued;
    sock_printf(main_process().output, "POP users file %s not found\n", paths.Popusers.c_str());
    return false;
  }
  while (const auto line = file.read_line()) {
    const size_t colon = line->find(':');
    // Also skips a line without its newline, which may have been cut short.
    if (!line->ends_with('\n') || line->starts_with('#') || colon == line->npos ||
        line->substr(0, colon) != user)
      continue;
    const size_t end = line->find(':', colon + 1);
    return end != line->npos && line->substr(colon + 1, end - colon - 1) == password;
  }
  return false;
}

/// Says what went wrong; empty when nothing did.
std::string open_folder(pop3_connection& pop) {
  // The lock stays in the connection until QUIT or the end of the session, since the offsets read
  // below are used for as long.
  pop.area = lock_area_for_append(pop.user, half_a_minute);
  if (!pop.area) return "Can't lock the mail folder";
  if (!sync_index(pop.area)) return "Unable to open folder";
  IndexReader index(pop.user);
  // An area without an index is an empty folder and not an error.
  if (!index.exists()) return "";
  if (!(pop.text = open_area_text(pop.user))) return "Unable to open folder";
  if (!index) return "reading folder index hdr";
  // The header says how many records must follow. With a count of 5 and the fourth record
  // unreadable, three are loaded and the damage is reported as #4.
  while (pop.messages.size() < index.header().count) {
    // Lets other processes run while a long index is read.
    proc_yield();
    const auto record = index.next();
    if (!record) return index_damage(pop.messages.size() + 1);
    pop.messages.push_back({record->offset, record->size});
  }
  return "";
}

// Accepts whatever name is given, cut to 64 characters; whether it exists is first looked at with
// the password.
void on_user(pop3_connection& pop, std::string_view rest) {
  pop.user = next_word(rest).substr(0, longest_user);
  sock_put_string(pop.socket, "+OK user\n");
}

void on_password(pop3_connection& pop, std::string_view rest) {
  // Without a USER before it, PASS is refused before the users file is read. The state stays as it
  // was, so the client may try again.
  if (pop.user.empty() || !password_matches(pop.user, next_word(rest))) {
    log_event(pop.socket, "POP3 access DENIED to %s", pop.user.c_str());
    return refuse(pop, "Access DENIED!!");
  }
  log_event(pop.socket, "POP3 access granted to %s", pop.user.c_str());
  if (const std::string error = open_folder(pop); !error.empty()) return folder_error(pop, error, errno);
  sock_printf(pop.socket, "+OK you have %zu messages\n", pop.messages.size());
  // Set last, because the commands of this state rely on the messages and the text file being
  // open.
  pop.state = PopState::transaction;
}

void on_compress(pop3_connection& pop, std::string_view rest) {
  if (!pop_settings.lzw) return refuse(pop, "(AUTH) LZW compression disabled");
  const LzwTerms terms = parse_lzw_terms(rest);
  if (!terms.valid()) return refuse(pop, "LZW bits or mode invalid");
  // The answer with the terms goes out before compression starts, as the client needs them to read
  // what follows.
  sock_printf(pop.socket, "+OK lzw %d %d\n", terms.bits, terms.mode);
  start_lzw(pop.socket, terms);
}

struct Totals {
  int count = 0;
  // Wider than a message's size, since the sum of several 32-bit sizes may not fit in 32 bits.
  long long bytes = 0;
};

// Leaves out what is marked as deleted. QUIT compares this count with the full one to learn
// whether there is anything to remove.
Totals totals_of(const pop3_connection& pop) {
  Totals totals;
  for (const PopMessage& message : pop.messages) {
    if (message.deleted) continue;
    ++totals.count;
    totals.bytes += message.size;
  }
  return totals;
}

void reply_totals(const pop3_connection& pop) {
  const Totals totals = totals_of(pop);
  sock_printf(pop.socket, "+OK %d messages (%lld octets)\n", totals.count, totals.bytes);
}

/// Takes a message's number off the front of the text. 0, and the client told so, when there is none.
int take_message_number(const pop3_connection& pop, std::string_view& rest) {
  // The table's words for these commands have no space at their end, so "RETR 3" leaves " 3" here,
  // and "RETR3" is refused.
  if (!rest.starts_with(' ')) {
    refuse(pop, "No message specified");
    return 0;
  }
  // Text that is not a number gives 0, which the range check below refuses.
  const long number = std::strtol(std::string(next_word(rest)).c_str(), nullptr, 10);
  if (number >= 1 && number <= std::ssize(pop.messages) && !pop.messages[number - 1].deleted)
    return static_cast<int>(number);
  refuse(pop, "non-existent or deleted message");
  return 0;
}

/// For TOP there is a limit on the body's lines, and the separator is sent too.
void send_message(pop3_connection& pop, int number, const std::string& greeting,
                  std::optional<int> body_lines) {
  const PopMessage& message = pop.messages[number - 1];
  MessageReader reader(pop.text, message.offset, message.size);
  if (!reader) return folder_error(pop, index_damage(number), errno);

  // Sent only once the reader is good, so that a damaged index can still be answered with an
  // error.
  sock_put_string(pop.socket, greeting);
  DottedTextWriter out(pop.socket);
  bool enough = false;
  while (const auto line = reader.next()) {
    if (line->section == Section::separator && !body_lines) continue;
    // Counts down at the start of each body line, so the further pieces of a long line cost
    // nothing. With a limit of 2 the count goes 2, 1, and the third line finds 0 and stops; with 0
    // the first one does.
    enough = line->section == Section::body && line->starts_line && body_lines && (*body_lines)-- <= 0;
    if (enough || !out.write(line->text)) break;
  }
  if (enough || reader.complete()) {
    out.finish();
  } else {
    // Without the end mark the client cannot take a part for the whole, and delete it.
    pop.state = PopState::finished;
  }
}

void on_status(pop3_connection& pop, std::string_view) {
  const Totals totals = totals_of(pop);
  sock_printf(pop.socket, "+OK %d %lld\n", totals.count, totals.bytes);
}

void on_list(pop3_connection& pop, std::string_view rest) {
  // LIST followed by nothing but spaces gives the whole list.
  if (rest.starts_with(' ') && !trim(rest).empty()) {
    if (const int number = take_message_number(pop, rest))
      sock_printf(pop.socket, "+OK %d %u\n", number, pop.messages[number - 1].size);
    return;
  }
  reply_totals(pop);
  for (size_t i = 0; i < pop.messages.size(); ++i) {
    // Numbers do not move up: with the second of three deleted, the list shows 1 and 3.
    if (!pop.messages[i].deleted) sock_printf(pop.socket, "%zu %u\n", i + 1, pop.messages[i].size);
  }
  sock_put_string(pop.socket, ".\n");
}

void on_retrieve(pop3_connection& pop, std::string_view rest) {
  const int number = take_message_number(pop, rest);
  if (!number) return;
  send_message(pop, number, strprintf("+OK %u octets\n", pop.messages[number - 1].size), std::nullopt);
  // Never goes down here: RETR 5 and then RETR 2 leave it at 5.
  pop.last = std::max(pop.last, number);
}

// Taking the number off leaves the line count in rest. A negative count becomes 0, which sends the
// header and separator without any body.
void on_top(pop3_connection& pop, std::string_view rest) {
  if (const int number = take_message_number(pop, rest))
    send_message(pop, number, "+OK\n", std::max(0, parse_decimal(rest)));
}

void on_delete(pop3_connection& pop, std::string_view rest) {
  const int number = take_message_number(pop, rest);
  if (!number) return;
  // Only a mark: the area is untouched until QUIT. A second DELE of the same number is refused by
  // take_message_number.
  pop.messages[number - 1].deleted = true;
  sock_printf(pop.socket, "+OK message %d deleted\n", number);
}

void on_nothing(pop3_connection& pop, std::string_view) { sock_put_string(pop.socket, "+OK\n"); }

void on_last(pop3_connection& pop, std::string_view) { sock_printf(pop.socket, "+OK %d\n", pop.last); }

// Undoes each DELE of the session and also what LAST reports.
void on_reset(pop3_connection& pop, std::string_view) {
  for (PopMessage& message : pop.messages) message.deleted = false;
  pop.last = 0;
  reply_totals(pop);
}

// When a file could not be opened, its path tells which one: "ind" is the present index, "idn" the
// new one, and any other the new text.
std::string describe(const pop3_connection& pop, const RewriteResult& failure) {
  switch (failure.error) {
    case RewriteError::cannot_open:
      if (failure.path == pop.area.path("ind")) return "Opening folder index";
      return failure.path == pop.area.path("idn") ? "Opening new folder index" : "Opening new folder";
    case RewriteError::text_unwritable: return "Writing new folder";
    case RewriteError::index_unwritable: return "Writing new folder index";
    default: return index_damage(std::max(failure.message, 0));
  }
}

void on_quit(pop3_connection& pop, std::string_view) {
  pop.state = PopState::finished;
  // Rewrites the area only if something is marked: with one of five deleted, 4 is less than 5.
  if (totals_of(pop).count < std::ssize(pop.messages)) {
    const RewriteResult result = rewrite_area(pop.area, [&](int number, const index_record&) {
      // A number past those loaded at login is kept, and is not looked up in the vector.
      return MessageEdit{.drop = number <= std::ssize(pop.messages) && pop.messages[number - 1].deleted};
    });
    if (result.error == RewriteError::no_separator)
      log_event(-1, "POP: index damage (#%d) in %s.txt", result.message, pop.user.c_str());
    if (!result) return folder_error(pop, describe(pop, result), result.error_number);
  }
  // Lets go of the area before answering, so that it is free by the time the client reads the
  // farewell.
  pop.area = {};
  sock_put_string(pop.socket, "+OK Bye, bye-bye, bye now, goodbye\n");
}

// Searched from the top by run_line. Words with a space at the end take it off the argument: "USER
// ann" hands on "ann", while "LIST 2" hands on " 2".
constexpr struct {
  std::string_view word;  ///< a line need only begin with it
  void (*handler)(pop3_connection&, std::string_view rest);
  // Empty allows the command in any state; rows that leave it out need a login first.
  std::optional<PopState> only_in = PopState::transaction;
} pop3_commands[] = {
    {"XLZW ", on_compress, std::nullopt},
    {"QUIT", on_quit, std::nullopt},
    {"USER ", on_user, PopState::authorization},
    {"PASS ", on_password, PopState::authorization},
    {"STAT", on_status},
    {"LIST", on_list},
    {"RETR", on_retrieve},
    {"DELE", on_delete},
    {"NOOP", on_nothing},
    {"LAST", on_last},
    {"TOP", on_top},
    {"RSET", on_reset},
};

void run_line(pop3_connection& pop, std::string_view line) {
  for (const auto& row : pop3_commands) {
    // An empty only_in is replaced by the present state and so matches. A known command in the
    // wrong state runs on to the refusal below.
    if (starts_with_nocase(line, row.word) && row.only_in.value_or(pop.state) == pop.state) {
      return row.handler(pop, line.substr(row.word.size()));
    }
  }
  refuse(pop, pop.state == PopState::authorization ? "(AUTH) expected USER, PASS or QUIT"
                                                   : "(TRANS) unsupported/unrecognized command");
}

// Runs once for each connection: greets, then handles a line at a time until a handler sets
// finished or no line comes.
void pop3_server(Socket connection) {
  take_over_connection(connection);
  log_event(connection, "open POP3");
  const Counted server(status_counts.pop);
  const auto pop = heap_new<pop3_connection>();
  if (!pop) {
    out_put_string("No space!!\n");
    return log_event(connection, "close POP3 - no space");
  }
  pop->socket = connection;
  // Whole packets: what is left of an answer goes out before the next command is read.
  sock_set_flush_char(connection, no_flush_char);
  sock_printf(connection, "+OK %s POP3 %s ready\n", station.hostname.c_str(), version_text);

  while (pop->state != PopState::finished) {
    const auto line = read_text_line(connection, longest_line, idle_limit_s);
    // A closed or idle connection ends here without on_quit, so messages marked as deleted stay in
    // the area.
    if (!line) break;
    if (!line->empty()) run_line(*pop, *line);
  }
  log_event(connection, "close POP3");
}

}  // namespace

// Without a port argument the usual one is used. The stop command works out its port in the same
// way, so a server on another port must be stopped with that port.
int pop3_start_command(Args argv) {
  return tcp_server_start(port_argument(argv, pop3_port), "POP3 Server", pop3_server, server_stack_words);
}

int pop3_stop_command(Args argv) { return tcp_server_stop(port_argument(argv, pop3_port)); }

}  // namespace zorv
