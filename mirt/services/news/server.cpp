/*
 * Answers NNTP clients: the listener hands each connection to nntp_server, which greets it and
 * then runs one command line at a time through a table of handlers. The handlers share one
 * nntp_session per connection. GROUP must come first for commands that work by article number,
 * since it sets the directory, the number range and the current article that they read and move.
 * IHAVE and POST both receive an article into a temporary file, check it and pass it to the spool.
 * Replies are flushed before the server waits for the client again.
 */
#include <algorithm>
#include <charconv>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/lzw.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/news/news.h"
#include "mirt/services/news/server_text.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr int server_stack = 4048;

constexpr const char* unknown_command = "500 Command not recognized\n";
constexpr const char* not_performed = "503 Command not performed\n";
constexpr const char* no_group = "412 No newsgroup selected\n";

// Its socket is -1 while no server listens, which nntp_start checks so that a second start fails.
server_listener nntp_listener;
// Shared by all connections and compared with maxclient; nntp_server raises and lowers it in
// pairs.
int connection_count = 0;

/// The number that the digits at the start of the text spell, however many: one too big for 64 bits
/// is the largest, which lies above any article. `used`, when given, takes the count of digits.
uint64_t leading_number(std::string_view text, size_t* used = nullptr) {
  uint64_t number = 0;
  // Without leading digits from_chars leaves `number` at 0 and `end` at the start, so `used` is 0.
  // On overflow `end` still lies behind the last digit, so "12-20" and a number of thirty digits
  // both give a `used` that points at what follows.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (used) *used = static_cast<size_t>(end - text.data());
  return error == std::errc::result_out_of_range ? UINT64_MAX : number;
}

/// The line cut at the limit, the rest of it dropped; none at the end of the input.
std::optional<std::string> read_command(int socket) {
  const auto line = sock_read_line_cut(socket, nntp_line_size);
  if (!line) return std::nullopt;
  return std::string(strip_eol(*line));
}

// The group directory must be set: callers answer 412 before they get here without one.
std::string article_path(const nntp_session& session, uint32_t number) {
  return strprintf("%s/%u", session.group_directory->c_str(), number);
}

/// The highest and lowest numbers of the group's active line, case aside.
bool read_active_line(std::string_view name, uint32_t& highest, uint32_t& lowest) {
  pc::File active = open_file_logged(node_path(NodePath::news_active), "r", 0, true);
  if (!active) return false;
  while (const auto line = active.read_line()) {
    const std::string text(strip_eol(*line));
    const size_t blank = text.find(' ');
    // The whole first word is compared, so a group whose name merely begins like another's is not
    // mistaken for it.
    if (blank == text.npos || !equal_nocase(std::string_view(text).substr(0, blank), name)) continue;
    unsigned long high = 0;
    unsigned long low = 0;
    // The line is the right one but holds no two numbers, so the search ends. The results are set
    // only on success.
    if (std::sscanf(text.c_str() + blank, "%lu %lu", &high, &low) != 2) return false;
    highest = static_cast<uint32_t>(high);
    lowest = static_cast<uint32_t>(low);
    return true;
  }
  return false;
}

void group_command(nntp_session& session, std::string_view line) {
  const size_t blank = line.find(' ');
  const std::string_view argument = blank == line.npos ? std::string_view{} : skip_white(line.substr(blank));
  // This also covers a line without any blank, so `blank` is a real position wherever it is used
  // below.
  if (argument.empty()) return void(sock_put_string(session.socket, syntax_error));
  news_group group{.name = std::string(argument.substr(0, argument.find(' ')))};
  const int found = spool_find_group(group);
  if (found == 0) return void(sock_put_string(session.socket, "411 No such newsgroup\n"));
  uint32_t highest = 0;
  uint32_t lowest = 0;
  // A group that has a directory but no readable active line is refused before the session
  // changes, so the group selected earlier stays selected.
  if (found < 0 || !read_active_line(group.name, highest, lowest))
    return void(sock_put_string(session.socket, not_performed));
  session.group_directory = group.directory;
  session.highest = highest;
  session.lowest = lowest;
  // Highest below lowest means an empty group. Current 0 then stands for no article, and NEXT and
  // LAST refuse on it. With lowest 5 and highest 12, current is 5 and the count is 8.
  session.current = highest < lowest ? 0 : lowest;
  const uint32_t count = highest < lowest ? 0 : highest - lowest + 1;
  // Starts at the blank itself, which is why the reply's format has none before the name. The
  // client sees its own spelling again.
  const std::string rest(line.substr(blank));
  sock_printf(session.socket, "211 %u %u %u%s\n", count, lowest, highest, rest.c_str());
}

// The order matters: article_command uses the values as indexes into its reply codes and texts.
enum class Part { article, head, body, stat };

void article_command(nntp_session& session, std::string_view line, Part part) {
  if (line.find('<') != line.npos) {
    // news_send_article finds the article through the history and writes all replies itself,
    // refusals included. No group is needed, and the session's current article does not move.
    if (part == Part::article) {
      news_send_article(line, session, true, nullptr);
      return;
    }
    return void(sock_put_string(session.socket, no_such_article));
  }
  if (!session.group_directory) return void(sock_put_string(session.socket, no_group));
  const std::string_view word = line.substr(0, line.find(' '));
  const std::string_view rest = line.substr(word.size());
  // ARTICLE looks for a number only when something printable follows its word, while the other
  // commands search the whole line, word included. So "article5" sends the current article, but
  // "head5" asks for number 5.
  const bool look = part != Part::article ||
                    std::any_of(rest.begin(), rest.end(), [](char c) { return c > ' ' && c < 0x7f; });
  const size_t digit = look ? line.find_first_of("0123456789") : line.npos;
  if (digit != line.npos) {
    const uint64_t number = leading_number(line.substr(digit));
    // Compared in 64 bits, before the cast: 4294967297 would otherwise wrap round to article 1. A
    // refused number leaves the current article as it was, and in an empty group every number is
    // refused.
    if (number < session.lowest || number > session.highest)
      return void(sock_put_string(session.socket, no_such_article));
    session.current = static_cast<uint32_t>(number);
  }
  pc::File article = pc::open(article_path(session, session.current), "r");
  if (!article) return void(sock_put_string(session.socket, no_such_article));
  const std::string id = article_message_id(article);
  static constexpr int codes[] = {220, 221, 222, 223};
  static constexpr const char* texts[] = {"head and body follow", "Head", "Body", "Statistics"};
  sock_printf(session.socket, "%d %u%s%s%s\n", codes[static_cast<int>(part)], session.current, id.c_str(),
              retrieved, texts[static_cast<int>(part)]);
  // The two flags pick the head alone or the body alone; with neither the whole article goes out.
  // STAT ends with its status line.
  if (part != Part::stat) send_dotted(session.socket, article, part == Part::head, part == Part::body);
}

void step_command(nntp_session& session, int step) {
  if (!session.group_directory) return void(sock_put_string(session.socket, no_group));
  const char* refusal = step > 0 ? "421 No next article\n" : "422 No previous article\n";
  if (session.current == 0) return void(sock_put_string(session.socket, refusal));
  // Numbers without a file are gaps and are stepped over. With current 7, highest 9 and neither 8
  // nor 9 on disk, NEXT tries both, then refuses and leaves current at 9.
  for (uint32_t number = session.current;;) {
    // Tested before the step, so the number cannot leave the group's range.
    if (step > 0 ? number >= session.highest : number <= session.lowest) {
      session.current = number;
      return void(sock_put_string(session.socket, refusal));
    }
    // A step of -1 is converted to unsigned and wraps, which subtracts one.
    number += step;
    pc::File article = pc::open(article_path(session, number), "r");
    if (!article) continue;
    session.current = number;
    std::string id = article_message_id(article);
    // The format already puts a blank before the id, so one at the id's own start is taken off.
    sock_printf(session.socket, "223 %u %s%srequest text separately\n", number,
                std::string(skip_white(id)).c_str(), retrieved);
    return;
  }
}

/// Receives an article after 335 or 340. 0 stored, 1 rejected, -1 not stored, -2 the connection ended.
int nntp_accept_article(nntp_session& session) {
  pc::File article = open_temp_file_logged(0, true);
  if (!article) {
    // Nothing to keep it in: read it to its end all the same, so that it runs as no command.
    return receive_dotted_text(session.socket, nntp_line_size, [](std::string&, bool) {}) ? -1 : -2;
  }
  const int copied = spool_copy_body(article, session.socket);
  if (copied == -1) return -2;
  // The first line was empty, so there is no header; the text has been read to its end, and the
  // next line is a command again.
  if (copied == 1) return 1;
  // Write errors during the copy show up here, before the file is read back.
  if (!article.flush()) return -1;
  article.seek(0);
  std::optional<std::string> id;
  // A line longer than the limit comes in several pieces. Only a piece that starts a line may
  // count as a header or as the blank line that ends the head.
  bool line_start = true;
  while (const auto piece = article.read_line(nntp_line_size)) {
    if (line_start && strip_eol(*piece).empty()) break;
    if (line_start && starts_nocase(*piece, "Message-Id: ")) {
      id = message_id_of(*piece);
      break;
    }
    line_start = piece->ends_with('\n');
  }
  // Without an id that can stand in the history the article could not be found again, so sending
  // it once more would not help: rejected, not failed.
  if (!id || !message_id_usable(*id)) return 1;
  // Needed although IHAVE has asked before: the article may carry another id than the one offered,
  // and POST has not asked at all.
  const int known = spool_history_has_id(*id);
  // A history that cannot be read counts as a failure that may pass; a known id or a missing
  // header is a rejection.
  if (known != 0 || article_headers_missing(article) != 0) return known < 0 ? -1 : 1;
  // spool_store_article takes the id from the session, so it has to be set first.
  session.message_id = id;
  return spool_store_article(article, session) == 0 ? 0 : -1;
}

void ihave_command(nntp_session& session, std::string_view line) {
  // Checked here because the history lookup gives -1 both for a text without '<' and for an
  // unreadable history, and the two get different replies.
  if (line.find('<') == line.npos) return void(sock_put_string(session.socket, syntax_error));
  const int known = spool_history_has_id(line);
  if (known == 1) return void(sock_put_string(session.socket, "435 Article not wanted - do not send it\n"));
  if (known < 0) return void(sock_put_string(session.socket, "436 Transfer failed - try again later\n"));
  sock_put_string(session.socket, "335 Send article, end with .\n");
  // The peer waits for the 335 before it sends, so the reply must go out before the article is
  // read.
  sock_flush(session.socket);
  const int result = nntp_accept_article(session);
  // The connection is gone and nobody is left to answer; the command loop ends at its next read.
  if (result == -2) return;
  // The code tells the peer whether to offer the article again: 437 is final, 436 invites another
  // try.
  sock_put_string(session.socket, result == 0   ? "235 Thanks\n"
                                  : result == 1 ? "437 Article rejected - do not try again\n"
                                                : "436 Transfer failed - try again later\n");
}

void post_command(nntp_session& session, std::string_view) {
  if (!nntp_settings.posting) return void(sock_put_string(session.socket, "440 Posting not allowed\n"));
  sock_put_string(session.socket, "340 Send article to be posted, end with .\n");
  sock_flush(session.socket);
  const int result = nntp_accept_article(session);
  if (result == -2) return;
  // Unlike IHAVE, a rejected and a failed article get the same reply.
  sock_put_string(session.socket, result == 0 ? "240 Article posted ok\n" : "441 Posting failed\n");
}

void newnews_command(nntp_session& session, std::string_view line) {
  const size_t blank = line.find(' ');
  if (blank == line.npos) return void(sock_put_string(session.socket, syntax_error));
  pc::File list = open_temp_file_logged(session.socket, true);
  if (!list) return;
  // The last argument turns on the restriction checks, whose refusals come back as -2 and -3.
  switch (spool_list_new_items(line.substr(blank + 1), session, list, true)) {
    // No new articles is no error: the client gets the 230 line and an empty list.
    case 0:
    case 1: {
      sock_put_string(session.socket, "230 New news by message id follows\n");
      while (const auto id = list.read_line(nntp_line_size - 1)) sock_put_string(session.socket, *id);
      sock_put_string(session.socket, ".\n");
      return;
    }
    case -2:
    case -3: sock_put_string(session.socket, "502 Access restriction\n"); return;
    default: sock_put_string(session.socket, syntax_error); return;
  }
}

/// The numbers that XHDR's range asks for, brought into the group's range: none when the range is not
/// a number. Without a range, the current article.
std::optional<std::pair<uint32_t, uint32_t>> xhdr_range(const nntp_session& session, std::string_view range) {
  if (range.empty()) return std::pair{session.current, session.current};
  // This refuses a message-id in place of a range, and the caller answers with a syntax error.
  if (!is_digit(range.front())) return std::nullopt;
  // The numbers are compared as they are written, and only then brought into the group's range.
  size_t used = 0;
  const uint64_t first = leading_number(range, &used);
  // For a group of 5 to 12, "1-8" gives 5 to 8, "10-" gives 10 to 12 and "3" gives 5 alone. The
  // inner max keeps the upper bound from falling below the lower one in an empty group, which
  // std::clamp does not allow.
  const auto start = static_cast<uint32_t>(
      std::clamp<uint64_t>(first, session.lowest, std::max(session.lowest, session.highest)));
  uint32_t end = start;
  if (used < range.size() && range[used] == '-') {
    end = session.highest;
    const std::string_view second = range.substr(used + 1);
    if (!second.empty() && is_digit(second.front()))
      end = static_cast<uint32_t>(std::min<uint64_t>(session.highest, leading_number(second)));
  }
  // A range that runs backwards shrinks to its start: "9-6" gives 9 alone.
  return std::pair{start, std::max(end, start)};
}

/// The value of the article's header "name:", with its line end; none when the header has no such line.
std::optional<std::string> header_line_value(pc::File& article, const std::string& header) {
  bool line_start = true;
  while (const auto piece = article.read_line(nntp_line_size - 1)) {
    // The blank line ends the head, so a body line that looks like the header is not taken for it.
    if (line_start && strip_eol(*piece).empty()) return std::nullopt;
    if (line_start && starts_nocase(*piece, header)) {
      // Skips the name with its colon and the one blank after it: "Subject: hi" gives "hi". The
      // min keeps substr from throwing when the line ends right after the colon.
      std::string value = piece->substr(std::min(piece->size(), header.size() + 1));
      // A line cut at the limit, or the last one of a file, may lack its end, and the next
      // article's line would run on behind it.
      if (!value.ends_with('\n')) value += '\n';
      return value;
    }
    line_start = piece->ends_with('\n');
  }
  return std::nullopt;
}

void xhdr_command(nntp_session& session, std::string_view line) {
  if (!session.group_directory) return void(sock_put_string(session.socket, no_group));
  const std::string_view rest = skip_white(line.substr(std::min(line.find(' '), line.size())));
  const std::string_view name = rest.substr(0, rest.find(' '));
  if (name.empty()) return void(sock_put_string(session.socket, syntax_error));
  const auto range = xhdr_range(session, skip_white(rest.substr(name.size())));
  if (!range) return void(sock_put_string(session.socket, syntax_error));
  sock_printf(session.socket, "221 %s fields follow\n", to_upper(name).c_str());
  const std::string header = std::string(name) + ":";
  // The end is tested inside the loop, after the work: if the last number were the largest of 32
  // bits, a test of `number <= second` would hold forever.
  for (uint32_t number = range->first;; ++number) {
    // A number without a file gets no line at all; "(none)" is for an article that lacks the
    // header.
    if (pc::File article = pc::open(article_path(session, number), "r")) {
      // The command moves the current article to the last one it could open.
      session.current = number;
      if (const auto value = header_line_value(article, header))
        sock_printf(session.socket, "%u %s", number, value->c_str());
      else
        sock_printf(session.socket, "%u (none)\n", number);
    }
    if (number >= range->second) break;
  }
  sock_put_string(session.socket, ".\n");
}

void send_file_or(int socket, NodePath which, const char* missing) {
  pc::File file = pc::open(node_path(which), "r");
  if (!file) return void(sock_put_string(socket, missing));
  while (const auto piece = file.read_line(nntp_line_size - 1)) {
    sock_put_string(socket, *piece);
    // Ends a last line that lacks its newline, so that the caller's "." stands on a line of its
    // own. The position test tells this from a long line whose next piece is still to come.
    if (!piece->ends_with('\n') && file.tell() >= file.size()) sock_put_char(socket, '\n');
  }
}

struct nntp_command_row {
  std::string_view word;
  void (*run)(nntp_session& session, std::string_view line);
};

void quit(nntp_session& session, std::string_view) {
  sock_put_string(session.socket, "205 Closing\n");
  // Ends the command loop after this command; nntp_server then flushes the reply.
  session.closing = true;
}

void help(nntp_session& session, std::string_view) {
  sock_printf(session.socket, "100-%s - help follows\n", host_name.value_or("").c_str());
  send_file_or(
      session.socket, NodePath::news_help,
      release::mirt4
          ? "100-ARTICLE  BODY  GROUP   HEAD  HELP IHAVE\n100 LAST     LIST  NEWNEWS NEXT  QUIT STAT\n"
          : "100-ARTICLE  BODY  GROUP  HEAD  HELP  IHAVE  LAST  LIST\n"
            "100 NEWNEWS  NEXT  POST   QUIT  STAT  XHDR   XINFO\n");
  sock_put_string(session.socket, ".\n");
}

// Whatever follows the word LIST is ignored; the lines of the active file go out as they stand.
void list(nntp_session& session, std::string_view) {
  pc::File active = pc::open(node_path(NodePath::news_active), "r");
  if (!active) return void(sock_put_string(session.socket, "100 No active newsgroups\n"));
  sock_put_string(session.socket, "215 Available newsgroups\n");
  while (const auto piece = active.read_line(nntp_line_size - 1)) sock_put_string(session.socket, *piece);
  sock_put_string(session.socket, ".\n");
}

void debug(nntp_session& session, std::string_view) {
  session.debug = !session.debug;
  sock_printf(session.socket, "100 DEBUG %s\n", session.debug ? "ON" : "OFF");
}

void slave(nntp_session& session, std::string_view) {
  session.slave = !session.slave;
  sock_printf(session.socket, "202 SLAVE %s\n", session.slave ? "ON" : "OFF");
}

void xinfo(nntp_session& session, std::string_view) {
  // Asked first because the reply without a file is a different first line, and it brings its own
  // closing ".".
  if (!pc::file_info(node_path(NodePath::news_xinfo))) {
    sock_put_string(session.socket, "100 No info available\n.\n");
    return;
  }
  sock_printf(session.socket, "100-%s - info follows\n", host_name.value_or("").c_str());
  send_file_or(session.socket, NodePath::news_xinfo, "");
  sock_put_string(session.socket, ".\n");
}

void xlzw(nntp_session& session, std::string_view line) {
  int bits = 0;
  int mode = 0;
  // sscanf needs a terminating zero, which a string_view does not promise.
  const std::string text(line);
  // %*s passes over the command word; both numbers must follow.
  if (!nntp_settings.lzw || std::sscanf(text.c_str(), "%*s %d %d", &bits, &mode) != 2)
    return void(sock_put_string(session.socket, not_performed));
  sock_put_string(session.socket, "235 Thanks\n");
  // The answer has to leave before lzw_init changes the socket, or the client could not read it as
  // plain text.
  sock_flush(session.socket);
  lzw_init(session.socket, bits, mode);
}

void article(nntp_session& s, std::string_view line) { article_command(s, line, Part::article); }
void head(nntp_session& s, std::string_view line) { article_command(s, line, Part::head); }
void body(nntp_session& s, std::string_view line) { article_command(s, line, Part::body); }
void stat(nntp_session& s, std::string_view line) { article_command(s, line, Part::stat); }
void next(nntp_session& s, std::string_view) { step_command(s, 1); }
void last(nntp_session& s, std::string_view) { step_command(s, -1); }

// The first row whose word begins the line wins, so a word that is the start of another would have
// to come after it. Position also decides which rows the shorter table below keeps.
constexpr nntp_command_row all_commands[] = {
    {"quit", quit},           {"help", help},
    {"list", list},           {"group", group_command},
    {"debug", debug},         {"article", article},
    {"next", next},           {"xinfo", xinfo},
    {"ihave", ihave_command}, {"newnews", newnews_command},
    {"head", head},           {"body", body},
    {"stat", stat},           {"last", last},
    {"slave", slave},         {"xlzw", xlzw},
    {"post", post_command},   {"xhdr", xhdr_command},
};
// With release::mirt4 the last two rows, POST and XHDR, fall away and get the reply for unknown
// commands. A new row shifts this cut, so the counts must change with it.
constexpr std::span<const nntp_command_row> nntp_commands(all_commands, release::mirt4 ? 16 : 18);

void execute(nntp_session& session, const std::string& line) {
  // Only the first word is lowered, and only for the comparison. Handlers get the line as typed,
  // since the case of message-ids counts.
  const std::string lowered =
      to_lower(line.substr(0, line.find(' '))) + line.substr(std::min(line.find(' '), line.size()));
  // A prefix is enough, so "QUITS" runs quit. An empty line matches no row and gets the 500 reply.
  for (const nntp_command_row& row : nntp_commands)
    if (lowered.starts_with(row.word)) return row.run(session, line);
  sock_put_string(session.socket, unknown_command);
}

void serve(Socket connection) { nntp_server(connection); }

/// The ready line, with the time of day and, where posting can be refused, whether it is allowed.
void send_greeting(int socket) {
  const std::time_t now = pc::now();
  if constexpr (release::mirt4) {
    // Always 201 in this branch, in keeping with a command table that has no POST there.
    sock_printf(socket, "201 %s NNTP version %s ready at %s\n", host_name.value_or("").c_str(),
                release::version_text, std::string(strip_eol(format_ctime(now))).c_str());
  } else {
    const std::tm gmt = pc::utc_time(now);
    char when[32];
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &gmt);
    // The %c completes the code: 200 when posting is allowed, 201 when it is not.
    sock_printf(socket, "20%c %s NNTP version %s ready at %s GMT (posting %s)\n",
                nntp_settings.posting ? '0' : '1', host_name.value_or("").c_str(), release::version_text,
                when, nntp_settings.posting ? "ok" : "not allowed");
  }
}

/// Commands, one a line, until the client quits or the connection ends.
void serve_commands(nntp_session& session) {
  while (!session.closing) {
    // Sends the greeting on the first round and the last command's reply on later ones; otherwise
    // both sides could wait for each other.
    sock_flush(session.socket);
    const auto line = read_command(session.socket);
    if (!line) break;
    execute(session, *line);
  }
}

}  // namespace

void nntp_server(int socket) {
  sock_set_mode(socket, sock_mode::ascii);
  // The spool must be ready before any command touches it. This return and the next come before
  // the count is raised, so they need not lower it.
  if (spool_init() != 0) {
    sock_printf(socket, "503 Fatal error %sFILE %s\n", "STRUCTURE", "");
    sock_flush(socket);
    return;
  }
  // Kept on the heap rather than on the connection's small stack, and released when the owner goes
  // out of scope.
  Owned<nntp_session> session = heap_new<nntp_session>();
  if (!session) {
    sock_put_string(socket, "No space\n");
    sock_flush(socket);
    return;
  }
  session->socket = socket;
  log_event(socket, "NNTP open");
  send_greeting(socket);
  ++connection_count;
  // The count already includes this connection: with maxclient 3 the fourth one makes it 4 and is
  // turned away, after the greeting.
  if (connection_count > nntp_settings.maxclient) {
    sock_put_string(socket, release::mirt4 ? "503 System is overloaded\n" : "503 System overloaded\n");
  } else {
    serve_commands(*session);
  }
  sock_flush(socket);
  log_event(socket, "NNTP close");
  // Reached by served and refused connections alike, which keeps the count in balance.
  --connection_count;
}

int nntp_start(Args argv) {
  // Fails when the server already listens or the spool cannot be prepared, before this process
  // becomes the listener.
  if (nntp_listener.socket != -1 || spool_init() != 0) return -1;
  proc_become_listener("NNTP listener");
  // 119 is the standard NNTP port, used when the command names none.
  const uint16_t port = port_argument(argv, 119);
  tcp_listen(nntp_listener, port, {"NNTP server", server_stack, "503 System overloaded\n", serve});
  return 0;
}

int nntp_stop(Args) { return listener_stop(nntp_listener); }

}  // namespace mirt
