#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/lzw.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"
#include "mirt/services/news/news.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t line_size = 512;
constexpr size_t longest_group_list = 512;
constexpr int client_stack = 2048;

struct nntp_server_entry {
  timer_record timer;
  std::string name;
  uint32_t address = 0;
  std::optional<std::string> groups;
  int16_t window_start = -1;  ///< hour * 100 + minute
  int16_t window_end = -1;
  nntp_server_entry* next = nullptr;
  bool busy = false;     ///< a poll of it runs
  bool dropped = false;  ///< left the list while its poll ran; the poll frees it
};

nntp_server_entry* servers = nullptr;

void free_entry(nntp_server_entry* entry) {
  entry->~nntp_server_entry();
  heap_free(entry);
}

nntp_server_entry* find_entry(uint32_t address) {
  for (nntp_server_entry* entry = servers; entry; entry = entry->next)
    if (entry->address == address) return entry;
  return nullptr;
}

void nntp_client_process(nntp_server_entry* entry);

void nntp_poll_timer_fired(nntp_server_entry* entry) {
  if (entry->busy) return;
  entry->busy = true;
  if (!proc_create("NNTP Client", client_stack, [entry] { nntp_client_process(entry); })) {
    entry->busy = false;
    timer_start(entry->timer);
  }
}

bool window_open(const nntp_server_entry& entry) {
  const std::tm now = pc::local_time(pc::now());
  return nntp_window_open(entry.window_start, entry.window_end, now.tm_hour * 100 + now.tm_min);
}

/// Sends the command and reads the reply code.
int command(nntp_session& session, const std::string& line) {
  sock_put_string(session.socket, line);
  return nntp_reply_read(session);
}

/// The next line from the server, cut at the limit; none, and the session lost, at the end of its input.
std::optional<std::string> server_line(nntp_session& session) {
  auto line = sock_read_line_cut(session.socket, line_size);
  if (!line) session.lost = true;
  return line;
}

/// The code of the next line that begins with a digit; -1 when the connection ended.
int article_reply(nntp_session& session) {
  sock_flush(session.socket);
  for (;;) {
    const auto line = server_line(session);
    if (!line) return -1;
    if (!line->empty() && is_digit(line->front())) return string_to_long(*line);
  }
}

/// Puts the server's poll line, with the poll's start, in place of its old one, or adds it.
bool write_poll_line(const std::string& name, std::time_t start) {
  const std::string path = node_path(NodePath::news_poll);
  pc::File old = open_file_logged(path, "r", 0, true);
  pc::File work = open_file_logged(node_path(NodePath::news) + "/poll.$$$", "w", 0, true);
  if (!old || !work) return false;
  const std::string line = name + " " + format_stamp(pc::utc_time(start)) + "\n";
  bool written = false;
  while (const auto old_line = old.read_line()) {
    const std::string_view text = strip_eol(*old_line);
    if (!written && equal_nocase(text.substr(0, text.find(' ')), name)) {
      work.write(line);
      written = true;
    } else {
      work.printf("%.*s\n", static_cast<int>(text.size()), text.data());
    }
  }
  if (!written) work.write(line);
  old = {};
  return pc::replace(std::move(work), path);
}

/// 1 when the id is in the file; else, with a peer, 0 only when the article may go to it.
int file_has_message_id(pc::File& file, std::string_view text, nntp_session& session, const char* peer) {
  const auto id = message_id_of(text);
  if (!id) return peer ? 1 : 0;
  file.seek(0);
  while (const auto line = file.read_line(line_size))
    if (line->find(*id) != line->npos) return 1;
  if (!peer) return 0;
  return news_send_article(*id, session, false, peer) == 1 ? 0 : 1;
}

/// Offers our new articles. False when the connection was lost.
bool offer_articles(nntp_session& session, const nntp_server_entry& entry, pc::File& listed, pc::File& own) {
  own.seek(0);
  while (const auto line = own.read_line(line_size)) {
    const std::string id(strip_eol(*line));
    if (id.empty()) continue;
    if (!release::mirt4 && file_has_message_id(listed, id, session, entry.name.c_str()) != 0) continue;
    const int code = command(session, "IHAVE " + id + "\n");
    if (session.lost) return false;
    if (code != 335) continue;
    if (news_send_article(id, session, false, nullptr) != 1) sock_put_string(session.socket, ".\n");
    nntp_reply_read(session);
    if (session.lost) return false;
  }
  return true;
}

/// Lists our articles since the poll's since-text, for offering.
bool list_own_articles(nntp_session& session, const nntp_server_entry& entry, pc::File& own) {
  const std::string groups = nntp_settings.ihave == 1 ? entry.groups.value_or("*") : "*";
  return spool_list_new_items(groups + " " + session.since, session, own, false) >= 0;
}

/// The message-id that the article's header gives, read from where the file stands: the bracketed id, or the
/// line's whole value, or "(none)" for a value that begins with a control character. Nothing without the
/// line.
std::optional<std::string> header_message_id(pc::File& article) {
  while (const auto header = article.read_line(line_size)) {
    if (strip_eol(*header).empty()) break;
    if (header->size() >= 12 && equal_nocase(std::string_view(*header).substr(0, 12), "Message-Id: ")) {
      const std::string value(strip_eol(std::string_view(*header).substr(12)));
      if (const auto bracketed = message_id_of(value)) return bracketed;
      return !value.empty() && static_cast<unsigned char>(value.front()) < ' ' ? "(none)" : value;
    }
  }
  return std::nullopt;
}

/// Fetches the listed articles that we lack. False unless every one was fetched and stored, or refused.
bool fetch_articles(nntp_session& session, pc::File& listed) {
  bool complete = true;
  listed.seek(0);
  while (const auto line = listed.read_line(line_size)) {
    const auto id = message_id_of(*line);
    if (!id || spool_history_has_id(*id) == 1) continue;
    sock_printf(session.socket, "ARTICLE %s\n", id->c_str());
    const int code = article_reply(session);
    if (code == -1) return false;
    if (code != 220) continue;
    pc::File article = open_temp_file_logged(0, true);
    if (!article) return false;
    const int copied = spool_copy_body(article, session.socket);
    if (copied == -1) {
      session.lost = true;
      return false;
    }
    if (copied == 1) continue;
    if (!article.flush()) {
      complete = false;
      continue;
    }
    article.seek(0);
    const std::optional<std::string> article_id = header_message_id(article);
    if (!article_id || !message_id_usable(*article_id) || article_headers_missing(article) != 0 ||
        spool_history_has_id(*article_id) != 0)
      continue;
    session.message_id = article_id;
    if (spool_store_article(article, session) != 0) complete = false;
  }
  return complete;
}

/// Where the poll file says the last poll of the server was, or a day ago (mirt4: long ago). False
/// when the poll file cannot be opened.
bool read_poll_since(nntp_session& session, nntp_server_entry& entry, std::time_t start) {
  pc::File poll = open_file_logged(node_path(NodePath::news_poll), "r+", 0, true);
  if (!poll) return false;
  timer_stop(entry.timer);
  if (const auto since = nntp_poll_find_server(entry.name, poll))
    session.since = std::string(strip_eol(skip_white(*since)));
  else
    session.since = release::mirt4 ? "900101 000000" : format_stamp(pc::utc_time(start - 86400));
  return true;
}

/// Connects to the server; `connected` says whether the connection came up. False unless the greeting,
/// compression and SLAVE went well.
bool open_link(nntp_session& session, const nntp_server_entry& entry, int socket, bool& connected) {
  session.socket = socket;
  sock_set_mode(socket, sock_mode::ascii);
  socket_address to;
  to.port = 119;
  to.address = entry.address;
  log_event(socket, "NNTP Connect");
  connected = sock_connect(socket, &to, 16) != -1;
  bool ok = connected && nntp_reply_read(session) != -1;
  if (ok && nntp_settings.lzw) {
    sock_printf(socket, "XLZW %d %d\n", lzw_bits_setting, lzw_mode_setting);
    if (nntp_reply_read(session) == 235) lzw_init(socket, lzw_bits_setting, lzw_mode_setting);
    ok = !session.lost;
  }
  return ok && command(session, "SLAVE\n") == 202;
}

/// The ids of the server's new articles of the entry's groups, into `listed`.
bool list_new_articles(nntp_session& session, const nntp_server_entry& entry, pc::File& listed) {
  const std::string groups = entry.groups.value_or("*");
  const int code = command(
      session, release::mirt4 ? strprintf("NEWNEWS %s %s\n", groups.c_str(), session.since.c_str())
                              : strprintf("NEWNEWS %s %s GMT\n", groups.c_str(), session.since.c_str()));
  return code == 230 && spool_copy_body(listed, session.socket) == 0 && listed.flush();
}

/// Fetches what is new there and offers what is new here; the poll file then notes the poll.
void exchange_articles(nntp_session& session, nntp_server_entry& entry, pc::File& listed, pc::File& own,
                       std::time_t start, bool offering) {
  const bool fetched = fetch_articles(session, listed);
  if constexpr (release::mirt4) {
    if (fetched && !session.lost) write_poll_line(entry.name, start);
    if (offering && !session.lost) offer_articles(session, entry, listed, own);
  } else {
    bool offered = true;
    if (offering && !session.lost)
      offered = list_own_articles(session, entry, own) && offer_articles(session, entry, listed, own);
    if (fetched && offered && !session.lost) write_poll_line(entry.name, start);
  }
}

void nntp_client_process(nntp_server_entry* entry) {
  struct Done {
    nntp_server_entry* entry;
    bool rearm = true;
    ~Done() {
      entry->busy = false;
      if (entry->dropped)
        free_entry(entry);
      else if (rearm)
        timer_start(entry->timer);
    }
  } done{entry};
  if (spool_init() != 0) {
    done.rearm = false;
    return;
  }
  if (heap_is_low() || !window_open(*entry)) return;

  const std::time_t start = pc::now();
  Owned<nntp_session> session = heap_new<nntp_session>();
  if (!session || !read_poll_since(*session, *entry, start)) return;
  session->server_address = entry->address;
  pc::File listed = open_temp_file_logged(0, true);
  pc::File own = open_temp_file_logged(0, true);
  if (!listed || !own) return;

  Socket socket = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (socket == -1) return;
  bool connected = false;
  bool ok = open_link(*session, *entry, socket, connected);
  const bool offering = nntp_settings.ihave == 1 || nntp_settings.ihave == 2;
  if (ok && release::mirt4 && offering) ok = list_own_articles(*session, *entry, own);
  if (ok) ok = list_new_articles(*session, *entry, listed);
  if (ok) exchange_articles(*session, *entry, listed, own, start, offering);
  if (connected && !session->lost) {
    sock_put_string(socket, "QUIT\n");
    nntp_reply_read(*session);
  }
}

}  // namespace

bool nntp_window_open(int start, int end, int now) {
  if (start < end) return start <= now && now < end;
  return now >= start || now < end;
}

int nntp_reply_read(nntp_session& session) {
  sock_flush(session.socket);
  for (;;) {
    const auto line = server_line(session);
    if (!line) return -1;
    const std::string_view text = strip_eol(*line);
    if (text.empty() || text.front() == '1') continue;
    if (text.find(' ') == text.npos) return -1;
    const int code = string_to_long(text);
    return code >= 500 ? -1 : code;
  }
}

std::optional<std::string> nntp_poll_find_server(std::string_view name, pc::File& poll) {
  for (;;) {
    const int64_t at = poll.tell();
    const auto line = poll.read_line();
    if (!line) break;
    const std::string_view text = *line;
    const size_t end = std::min(text.find_first_of(" \r\n"), text.size());
    if (!equal_nocase(text.substr(0, end), name)) continue;
    poll.seek(at);
    return std::string(text.substr(end));
  }
  poll.seek_end();
  return std::nullopt;
}

namespace {

using poll_window = std::pair<int16_t, int16_t>;

/// "hh:mm-hh:mm": two different ':' and a '-'; start and end as hour × 100 + minute.
std::optional<poll_window> read_window(const std::string& word) {
  const size_t first = word.find(':');
  const size_t last = word.rfind(':');
  int start_hour = 0, start_minute = 0, end_hour = 0, end_minute = 0;
  if (first == last || word.find('-') == word.npos ||
      std::sscanf(word.c_str(), "%d:%d-%d:%d", &start_hour, &start_minute, &end_hour, &end_minute) != 4)
    return std::nullopt;
  return poll_window{static_cast<int16_t>(start_hour * 100 + start_minute),
                     static_cast<int16_t>(end_hour * 100 + end_minute)};
}

/// What the words after the interval ask: a time window and more group patterns.
struct server_additions {
  std::string groups;
  std::optional<poll_window> window;
};

server_additions read_additions(Args argv, std::string groups) {
  server_additions asked{.groups = std::move(groups)};
  for (size_t i = 3; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (!word.empty() && is_digit(word.front())) {
      if (auto window = read_window(word)) asked.window = window;
      continue;
    }
    if (asked.groups.size() + word.size() + 2 >= longest_group_list) {
      out_printf("To many groups, '%s' ignored\n", word.c_str());
      continue;
    }
    if (!asked.groups.empty()) asked.groups += ',';
    asked.groups += word;
  }
  return asked;
}

/// A new entry goes at the head of the list, named by the host text as typed.
nntp_server_entry* find_or_make_entry(const std::string& name, uint32_t address) {
  if (nntp_server_entry* entry = find_entry(address)) return entry;
  Owned<nntp_server_entry> made = heap_new<nntp_server_entry>();
  if (!made) return nullptr;
  nntp_server_entry* entry = made.release();
  entry->name = name;
  entry->address = address;
  entry->timer.function = [entry] { nntp_poll_timer_fired(entry); };
  entry->next = servers;
  servers = entry;
  return entry;
}

}  // namespace

int nntp_add_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return -1;
  }
  const nntp_server_entry* known = find_entry(address);
  const server_additions asked = read_additions(argv, known ? known->groups.value_or("") : "");
  // Printing may have let another command drop the entry or add it: it is looked for again.
  nntp_server_entry* entry = find_or_make_entry(argv[1], address);
  if (!entry) return -1;
  if (asked.window) std::tie(entry->window_start, entry->window_end) = *asked.window;
  entry->groups = asked.groups.empty() ? std::nullopt : std::optional<std::string>(asked.groups);
  timer_set_ms(entry->timer, seconds_to_ms(static_cast<uint32_t>(string_to_long(argv[2]))));
  if (!entry->busy) timer_start(entry->timer);
  return 0;
}

int nntp_drop_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return -1;
  }
  for (nntp_server_entry** link = &servers; *link; link = &(*link)->next) {
    nntp_server_entry* entry = *link;
    if (entry->address != address) continue;
    *link = entry->next;
    timer_stop(entry->timer);
    if (entry->busy)
      entry->dropped = true;
    else
      free_entry(entry);
    return 0;
  }
  return -1;
}

int nntp_kick_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return -1;
  }
  nntp_server_entry* entry = find_entry(address);
  if (!entry) {
    out_put_string("No such server\n");
    return -1;
  }
  if (entry->busy) return 0;
  if (timer_running(entry->timer) || timer_duration_ms(entry->timer) == 0) {
    timer_stop(entry->timer);
    nntp_poll_timer_fired(entry);
  }
  return 0;
}

int nntp_list_command(Args) {
  // Copied first: printing may wait, and an entry may be dropped meanwhile.
  std::vector<std::string> lines;
  for (const nntp_server_entry* entry = servers; entry; entry = entry->next) {
    std::string window;
    if (entry->window_start != -1)
      window = strprintf(" -- %02d:%02d-%02d:%02d", entry->window_start / 100, entry->window_start % 100,
                         entry->window_end / 100, entry->window_end % 100);
    lines.push_back(strprintf("%-32s (%lu/%lu%s)\n   Groups: %s\n", entry->name.c_str(),
                              static_cast<unsigned long>(timer_read_ms(entry->timer) / 1000),
                              static_cast<unsigned long>(timer_duration_ms(entry->timer) / 1000),
                              window.c_str(), entry->groups.value_or("").c_str()));
  }
  for (const std::string& line : lines) out_put_string(line);
  return 0;
}

}  // namespace mirt
