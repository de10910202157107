/*
 * Polls a news server once for each run of `nntp_client_process`. `fetch_news` asks for the IDs of
 * articles newer than the last recorded poll and saves the list in a temporary file.
 * `fetch_articles` then fetches those that the history does not know and hands each to
 * `store_article`. The time of the poll is recorded only when all of this succeeds, so a broken
 * poll is repeated from the old time. The history is written after each article, which keeps the
 * repeat from fetching finished ones again.
 */
#include <unordered_set>

#include "platform/clock.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/news/news.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/lock.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

constexpr uint16_t nntp_port = 119;
constexpr size_t longest_line = 511;
constexpr int spare_memory = 4000;
constexpr int new_articles_follow = 230;
constexpr Retry a_minute{.tries = 60, .pause_ms = 1000};

// State shared by the steps of one poll. `feed` is only a reference, so the feed must outlive the
// poll. `time` stays empty until `fetch_news` sets it, and then goes into both the history and
// nntp.dat.
struct Poll {
  const NewsFeed& feed;
  Socket server;
  std::string address;  ///< as text
  std::string time;     ///< when it asked
};

/// Logs what went wrong. Always false.
bool nntp_report(const Poll& poll, int level, const std::string& text) {
  log_event(poll.server, "NNTP %s: %s", poll.address.c_str(), text.c_str());
  nntp_trace(level, "NNTP %s: %s\n", poll.address.c_str(), text.c_str());
  return false;
}

// Local time in the form that NEWNEWS takes: one second before midnight on the last day of 1998 is
// "981231 235959". The year is cut to two digits, so 2001 gives "01".
std::string format_news_time(std::time_t time) {
  const std::tm t = pc::local_time(time);
  return strprintf("%02d%02d%02d %02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                   t.tm_sec);
}

/// The code of the next reply that is more than information, or -1.
int nntp_get_reply(const Poll& poll) {
  while (const auto line = read_text_line(poll.server, longest_line)) {
    if (line->empty() || line->starts_with('1')) continue;
    nntp_trace(3, "<==%s\n", line->c_str());
    return parse_decimal(*line);
  }
  nntp_trace(3, "==No response\n");
  return -1;
}

// Reads just the status line. After a good reply to ARTICLE or NEWNEWS the text is still waiting,
// and has to be taken with `nntp_receive_text` before the next command is sent.
int ask(const Poll& poll, const std::string& command) {
  nntp_trace(3, "==>%s\n", command.c_str());
  sock_put_string(poll.server, command + "\n");
  return nntp_get_reply(poll);
}

/// Copies a text up to its end mark, and rewinds the file.
bool nntp_receive_text(const Poll& poll, pc::File& file) {
  int lines = 0;
  std::string piece;
  // A line longer than the limit arrives in several pieces. `starts_line` is true only after a
  // piece that ended its line, so a dot inside a long line is not mistaken for a mark.
  for (bool starts_line = true; sock_read_line(poll.server, piece, longest_line) != -1;
       starts_line = piece.ends_with('\n')) {
    nntp_trace(4, "<==%s", piece.c_str());
    if (starts_line && piece == ".\n") {
      nntp_trace(3, "NNTP received %d lines\n", lines);
      return file.flush() && file.seek(0);
    }
    // The protocol doubles a dot that begins a line, to keep it apart from the end mark. One is
    // removed here: "..sig" is stored as ".sig".
    file.write(std::string_view(piece).substr(starts_line && piece.starts_with('.') ? 1 : 0));
    lines += piece.ends_with('\n');
  }
  nntp_trace(1, "NNTP receive error after %d lines\n", lines);
  // The connection ended before the end mark, so the text is incomplete and the caller must not
  // use it.
  return false;
}

bool offer_compression(const Poll& poll) {
  const LzwTerms offered = offer_lzw(poll.server);
  const auto line = read_text_line(poll.server, longest_line);
  if (!line) return false;
  std::string_view answer = *line;
  // `next_word` takes the code off the front of `answer`, which leaves the server's terms for the
  // call after it. With any code outside the 200s the poll simply goes on uncompressed; only a
  // lost connection makes this function fail.
  if (parse_decimal(next_word(answer)) / 100 == 2) start_lzw(poll.server, agreed_lzw_terms(offered, answer));
  return true;
}

std::string polls_path() { return paths.Newsdir + "/nntp.dat"; }

bool is_line_of(std::string_view line, const std::string& host) {
  return equal_nocase(next_word(line), host);
}

/// Since when news is wanted from this server.
std::optional<std::string> read_last_poll(const Poll& poll) {
  const FileLock lock = lock_file(paths.Newsdir, "nntp");
  // This mode creates the file if it is missing, so a first poll finds an empty file and not an
  // error. Reading needs the explicit seek to the start.
  pc::File polls = lock ? fopen_guarded(polls_path(), "at+") : pc::File();
  if (!polls) {
    nntp_report(poll, lock ? 1 : 2, lock ? "Cannot open " + polls_path() : "Cannot lock nntp.dat");
    return std::nullopt;
  }
  for (polls.seek(0); const auto line = polls.read_line();) {
    // The first word is known to equal the host but for case, so cutting off the host's length
    // leaves the time: "news.example 981231 235959" gives "981231 235959".
    if (is_line_of(*line, poll.feed.host))
      return std::string(trim(trim(*line).substr(poll.feed.host.size())));
  }
  // For a server with no line yet, `firstpoll` is a number of days to look back: 7 means 604800
  // seconds ago. A negative value asks from a fixed date in 1990.
  if (news_settings.firstpoll < 0) return "900101 000000";
  return format_news_time(pc::now() - std::time_t{news_settings.firstpoll} * 86400);
}

void record_poll(const Poll& poll) {
  const FileLock lock = lock_file(paths.Newsdir, "nntp");
  if (!lock) return nntp_trace(2, "NNTP %s: Cannot lock %s", poll.address.c_str(), "nntp.dat (update)\n");
  pc::File polls = fopen_guarded(polls_path(), "rt");
  WorkFile work(paths.Newsdir + "/nntp.tmp", "wt");
  if (polls && work) {
    while (const auto line = polls.read_line()) {
      // Copies the lines of the other servers. Each gets a fresh line end, or a last line without
      // one would run into the line added below.
      if (!is_line_of(*line, poll.feed.host)) work.file().write(std::string(strip_eol(*line)) + "\n");
    }
    work.file().printf("%s %s\n", poll.feed.host.c_str(), poll.time.c_str());
    // After a read error the copy may lack other servers' lines, so it must not replace the file.
    // The old time then stays, and the next poll asks for more than it needs.
    if (!polls.failed() && work.replace(polls_path())) return;
  }
  nntp_report(poll, 2, "Could not update " + polls_path());
}

/// What "<id@host.bbs>" was called as a bulletin; empty for any other message ID.
std::string bulletin_id(const std::string& id) {
  const size_t at = id.find('@');
  return at != id.npos && at > 0 && to_lower(id).ends_with(".bbs>") ? id.substr(1, at - 1) : "";
}

/// False when the article has to be fetched again. One that the server no longer has counts as fetched.
bool nntp_fetch_article(const Poll& poll, const std::string& id, const std::string& groups) {
  const int code = ask(poll, "ARTICLE " + id);
  // A code in the 400s, such as 430, means done, and the caller will note the ID as seen. No reply
  // (-1) and codes from 500 up give false.
  if (code < 0 || code >= 400) return code / 100 == 4;
  pc::File article = temp_file_open();
  if (!article) {
    nntp_trace(1, "NNTP Cannot open temp file for article\n");
    return false;
  }
  return nntp_receive_text(poll, article) && store_article(article, id, groups);
}

bool fetch_articles(const Poll& poll, pc::File& ids, const std::string& groups) {
  // The lock is held until the function returns, through all the fetching, so another poll with
  // the same history waits up to a minute for it and then gives up.
  const FileLock lock = lock_file(paths.History, "", a_minute);
  if (!lock) return nntp_report(poll, 1, "Cannot lock " + paths.History);
  pc::File history = fopen_guarded(paths.History, "at+");
  if (!history) return nntp_report(poll, 1, "Cannot open " + paths.History);

  std::unordered_set<std::string> seen;
  for (history.seek(0); const auto line = history.read_line(); proc_yield()) {
    std::string_view text = *line;
    seen.insert(to_lower(next_word(text)));
  }
  for (; const auto line = ids.read_line(longest_line); proc_yield()) {
    std::string_view text = *line;
    const std::string id(next_word(text));
    const std::string bid = bulletin_id(id);
    // The insert fails both for an ID in the history and for one listed twice. The bulletin check
    // comes last and catches a message that has already arrived under its bulletin ID by another
    // way.
    if (id.empty() || !seen.insert(to_lower(id)).second || (!bid.empty() && bid_known(bid))) continue;
    // One failure ends the poll. The remaining IDs are not lost, because the poll time is not
    // recorded and the next poll lists them again.
    if (!nntp_fetch_article(poll, id, groups))
      return nntp_report(poll, 2, "Giving up: could not get article");
    // Flushed after each article, so that what has been stored stays known if the poll breaks off
    // later.
    if (!history.printf("%s %s\n", id.c_str(), poll.time.c_str()) || !history.flush()) {
      return nntp_report(poll, 1, "Could not update " + paths.History);
    }
    if (!bid.empty()) store_bid(bid);
  }
  // A read error in the list looks like its end, and must not let the poll count as complete.
  return !ids.failed();
}

/// True when all that is new has been fetched.
bool fetch_news(Poll& poll) {
  if (const int banner = nntp_get_reply(poll); banner < 0 || banner >= 400) {
    return nntp_report(poll, 1, strprintf("bad reply on banner (response was %d)", banner));
  }
  if (news_settings.lzw && !offer_compression(poll)) return false;
  const auto since = read_last_poll(poll);
  if (!since) return false;
  // Taken before the question is sent. An article that reaches the server during the poll is then
  // newer than the recorded time, and the next poll finds it.
  poll.time = format_news_time(pc::now());

  pc::File ids = temp_file_open();
  if (!ids) return nntp_report(poll, 1, "Cannot open tmpfile");
  // The feed's own groups come first, then the general setting, then everything. The same text
  // serves as the argument of NEWNEWS and as the patterns by which `store_article` picks areas.
  const std::string groups = !poll.feed.groups.empty()       ? poll.feed.groups
                             : !news_settings.groups.empty() ? news_settings.groups
                                                             : "*";
  const int code =
      ask(poll, "NEWNEWS " + groups + " " + *since + (pc::utc_offset(pc::now()) == 0 ? " GMT" : ""));
  if (code != new_articles_follow)
    return nntp_report(poll, 1, strprintf("Protocol error (response was %d)", code));
  // The whole list has to be read before the first ARTICLE can be sent, as both use the one
  // connection.
  if (!nntp_receive_text(poll, ids)) return nntp_report(poll, 1, "Giving up: gettxt() failure");
  return fetch_articles(poll, ids, groups);
}

}  // namespace

void nntp_trace(int level, const char* format, ...) {
  if (news_settings.trace < level) return;
  // A poll must not stand still, with its locks held, because the console is not on show.
  if (sock_is_over_limit(main_process().output)) return;
  const NoWait queued;
  va_list arguments;
  va_start(arguments, format);
  usvprintf(main_process().output, format, arguments);
  va_end(arguments);
}

void nntp_client_process(const NewsFeed& feed) {
  nntp_trace(3, "NNTP daemon entered, target = %s\n", feed.host.c_str());
  // The sum is made in 64 bits, so a high threshold cannot overflow it.
  if (heap_available() < int64_t{heap_settings.threshold} + spare_memory)
    return nntp_trace(2, "NNTP daemon quit -- low memory\n");
  if (!feed.window.is_open()) return nntp_trace(3, "NNTP window to '%s' not open\n", feed.host.c_str());
  const socket_address address = internet_address(lookup_host_address(feed.host), nntp_port);
  if (address.address == 0) return nntp_trace(2, "NNTP can't resolve host '%s'\n", feed.host.c_str());

  // Comes after the checks above, so a run that stops at one of them is not counted as a client.
  const Counted client(status_counts.nntp);
  Poll poll{feed, create_text_socket(), sock_address_text(address)};
  if (sock_connect(poll.server, address) != 0) {
    const char* reason = sock_close_reason_text(poll.server);
    nntp_report(poll, 2, strprintf("Connect failed: %s", reason ? reason : ""));
  } else if (fetch_news(poll)) {
    ask(poll, "QUIT");
    // Reached only after a complete fetch. The reply to QUIT is not looked at, since by then all
    // the articles are in.
    record_poll(poll);
  }
  nntp_trace(3, "NNTP daemon exiting\n");
}

}  // namespace zorv
