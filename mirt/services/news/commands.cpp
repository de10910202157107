#include <algorithm>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/pager.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/news/news.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"
#include "platform/screen.h"

namespace mirt {
namespace {

constexpr size_t line_size = 512;
constexpr size_t piece_size = 80;

bool starts_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_nocase(text.substr(0, start.size()), start);
}

int text_setting(std::optional<std::string>& setting, Args argv) {
  if (argv.size() < 2) {
    if (setting) out_printf("%s\n", setting->c_str());
    return 0;
  }
  setting = argv[1];
  return 0;
}

int config_command(Args argv) { return param_set_bool(nntp_settings.autoconfig, "NNTP AutoConfig", argv); }
int fullname_command(Args argv) { return text_setting(nntp_settings.fullname, argv); }
int hostname_command(Args argv) { return text_setting(nntp_settings.hostname, argv); }
int ihave_command(Args argv) { return param_set_ranged(nntp_settings.ihave, "NNTP Ihave", argv, 0, 2); }
int lifetime_command(Args argv) {
  return param_set_ranged(nntp_settings.lifetime, "NNTP Lifetime", argv, 1, 3650);
}
int lzw_command(Args argv) { return param_set_bool(nntp_settings.lzw, "NNTP LZW", argv); }
int maxclient_command(Args argv) { return param_set_unsigned(nntp_settings.maxclient, "NNTP maxcli", argv); }
int organ_command(Args argv) { return text_setting(nntp_settings.organization, argv); }
int postok_command(Args argv) { return param_set_bool(nntp_settings.posting, "NNTP Posting", argv); }
int quiet_command(Args argv) { return param_set_ranged(nntp_settings.quiet, "NNTP quiet", argv, 0, 3); }
int reply_command(Args argv) { return text_setting(nntp_settings.reply_to, argv); }
int restrict_command(Args argv) {
  return param_set_bool(nntp_settings.restriction, "NNTP Restriction", argv);
}
int user_command(Args argv) { return text_setting(nntp_settings.user, argv); }

int signature_command(Args argv) {
  if (argv.size() < 2) {
    if (nntp_settings.signature) out_printf("%s\n", nntp_settings.signature->c_str());
    return 0;
  }
  const std::string path = node_path(NodePath::signatur) + "/" + argv[1];
  if (!pc::file_info(path)) {
    out_put_string("No such signature file\n");
    return -1;
  }
  nntp_settings.signature = path;
  return 0;
}

bool active_has_group(std::string_view name) {
  pc::File active = pc::open(node_path(NodePath::news_active), "r");
  while (active) {
    const auto line = active.read_line();
    if (!line) break;
    const std::string_view text = strip_eol(*line);
    if (equal_nocase(text.substr(0, text.find(' ')), name)) return true;
  }
  return false;
}

int create_command(Args argv) {
  if (spool_init() != 0) return -1;
  news_group group{.name = argv[1]};
  const int found = spool_find_group(group);
  if (found < 0 || spool_add_group_dirs(group.name, found == 0) != 0) return -1;
  if (active_has_group(group.name)) return 0;
  pc::File active = open_file_logged(node_path(NodePath::news_active), "a", 0, true);
  if (!active || !active.printf("%s 00000 00001 y\n", group.name.c_str()) || !active.close()) return -1;
  return 0;
}

int active_command(Args) {
  pc::File active = open_file_logged(node_path(NodePath::news_active), "r", 0, true);
  if (!active) return -1;
  std::vector<std::string> lines;
  while (const auto line = active.read_line()) lines.emplace_back(strip_eol(*line));
  active = {};
  out_put_string("last  first post newsgroup\n");
  for (const std::string& line : lines) {
    const size_t blank = std::min(line.find(' '), line.size());
    out_printf("%s    %s\n", line.substr(std::min(blank + 1, line.size())).c_str(),
               line.substr(0, blank).c_str());
  }
  return 0;
}

/// A line from the session, or none at the end of its input.
std::optional<std::string> session_line() {
  const auto line = sock_read_line_cut(current_process->input, line_size);
  if (!line) return std::nullopt;
  return std::string(strip_eol(*line));
}

/// Asks until the answer holds something. None at the end of the input.
std::optional<std::string> nntp_prompt_line(const char* prompt) {
  for (;;) {
    out_put_string(prompt);
    out_flush();
    auto line = session_line();
    if (!line || !line_is_blank(*line)) return line;
  }
}

int read_key(const char* prompt) {
  out_put_string(prompt);
  out_flush();
  return sock_get_char(current_process->input);
}

/// The first character of the answer to the prompt; -1 at the end of the input.
int read_answer(const char* prompt) {
  out_put_string(prompt);
  out_flush();
  const auto line = session_line();
  return !line ? -1 : line->empty() ? '\n' : static_cast<unsigned char>(line->front());
}

/// The read pointer of the group, 0 when it has none.
int read_pointer(const std::string& directory) {
  pc::File file = pc::open(directory + "/news.rc", "r");
  return file ? string_to_long(file.read_line(20).value_or("")) : 0;
}

/// Shows the article a screen at a time; false when there is none of that number.
bool show_article(const news_group& group, int number, int rows) {
  pc::File article = pc::open(strprintf("%s/%d", group.directory.c_str(), number), "r");
  if (!article) return false;
  out_printf("Msg #%d\n", number);
  int left = rows - 4;
  while (const auto piece = article.read_line(piece_size)) {
    if (left-- <= 0) {
      const int key = wait_for_enter("--More--");
      if (key == -1 || key == 'q') break;
      left = (key == '\r' || key == '\n' ? 2 : rows - 3) - 1;
    }
    out_put_string(*piece);
  }
  return true;
}

/// Notes the last article read in the group's "news.rc".
void write_read_pointer(const std::string& directory, int last_shown) {
  pc::File work = open_file_logged(directory + "/news.$$$", "w", 0, true);
  if (work && work.printf("%d\n", last_shown)) pc::replace(std::move(work), directory + "/news.rc");
}

int read_command(Args argv) {
  news_group group{.name = argv[1]};
  if (spool_find_group(group) != 1) {
    out_printf("No such newsgroup %s\n", argv[1].c_str());
    return -1;
  }
  const bool numbered = argv.size() > 2;
  int number = numbered ? string_to_long(argv[2]) : read_pointer(group.directory) + 1;
  session_entry* const session = more_session_create("NNTP read");
  if (!session) return -1;
  const Weak<session_entry> alive = session;
  const int rows = pc::screen_size().rows;
  bool went_back = false;
  int last_shown = 0;
  for (;;) {
    number = std::max(number, 1);
    if (show_article(group, number, rows)) {
      last_shown = number;
    } else {
      out_put_string("No more news");
      --number;
    }
    const int key = read_key("\nRead next/previous? (n/p/q)");
    out_put_string("\n");
    if (key == -1 || key == 'q') break;
    if (key == 'p') {
      went_back = true;
      if (--number < 1) break;
      continue;
    }
    ++number;
  }
  if (!numbered && !went_back && last_shown > 0) write_read_pointer(group.directory, last_shown);
  wait_for_enter();
  if (alive) session_free(session);
  return 0;
}

/// The operator's text, line by line up to an end line, with the files that ".u" or ".r" asks for let in.
void read_article_text(pc::File& article) {
  for (;;) {
    const auto line = session_line();
    if (!line || *line == "." || *line == "***END" || *line == "/EX") break;
    if (*line == ".u" || *line == ".r") {
      const auto name = nntp_prompt_line("Filename? ");
      if (!name) break;
      if (pc::File insert = open_file_logged(*name, "r", 0, true)) {
        while (const auto piece = insert.read_line(line_size)) article.write(*piece);
      }
      out_put_string("(continue)\n");
      continue;
    }
    article.printf("%s\n", line->c_str());
  }
}

/// The signature file, when one is set and can be read.
void append_signature(pc::File& article) {
  if (!nntp_settings.signature) return;
  if (pc::File signature = open_file_logged(*nntp_settings.signature, "r", 0, true)) {
    while (const auto piece = signature.read_line(line_size)) article.write(*piece);
    out_put_string("(Sig-file appended)\n");
  }
}

/// One article from the operator, into the file. False when the input ended.
bool compose_article(pc::File& article, std::string& id) {
  const std::string host = host_name.value_or("");
  const auto newsgroup = nntp_prompt_line("Newsgroup? ");
  if (!newsgroup) return false;
  const auto subject = nntp_prompt_line("Subject? ");
  if (!subject) return false;
  id = strprintf("<%ld@%s>", static_cast<long>(next_message_number()), host.c_str());
  article.printf("Path: %s\n", nntp_settings.user->c_str());
  article.printf("From: %s@%s (%s)\n", nntp_settings.user->c_str(), host.c_str(),
                 nntp_settings.fullname->c_str());
  article.printf("Newsgroups: %s\n", newsgroup->c_str());
  article.printf("Subject: %s\n", subject->c_str());
  article.printf("Message-Id: %s\n", id.c_str());
  article.printf("Date: %s", format_mail_date(pc::now()).c_str());
  article.printf("Sender: NNTP@%s\n", host.c_str());
  if (nntp_settings.reply_to) article.printf("Reply-To: %s\n", nntp_settings.reply_to->c_str());
  if (nntp_settings.organization) article.printf("Organization: %s\n", nntp_settings.organization->c_str());
  article.write("\n");
  out_put_string("Enter message - end with .\n");
  read_article_text(article);
  append_signature(article);
  return true;
}

/// Asks for the poster's user name and full name while they are not set. False when the input ended.
bool ask_poster_names() {
  if (!nntp_settings.user) {
    const auto user = nntp_prompt_line("User name? ");
    if (!user) return false;
    nntp_settings.user = *user;
  }
  if (!nntp_settings.fullname) {
    const auto name = nntp_prompt_line("Fullname? ");
    if (!name) return false;
    nntp_settings.fullname = *name;
  }
  return true;
}

/// What the operator does with a composed article: false when he leaves posting.
bool settle_article(pc::File& article, const std::string& id) {
  for (;;) {
    const int key = read_answer("[Send, Abort, Exit, List] ");
    switch (key == -1 ? 'e' : to_lower(static_cast<char>(key))) {
      case 's': {
        nntp_session poster;
        poster.message_id = id;
        if (!article.flush() || spool_store_article(article, poster) != 0) out_put_string("Posting failed\n");
        return true;
      }
      case 'a': return true;
      case 'e': return false;
      case 'l':
        article.seek(0);
        while (const auto piece = article.read_line(line_size)) out_put_string(*piece);
        article.seek_end();
        break;
      default: break;
    }
  }
}

int post_command(Args) {
  if (spool_init() != 0) return -1;
  session_entry* const session = session_create("NNTP Post", SessionType::more, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return -1;
  }
  const Weak<session_entry> alive = session;
  for (bool posting = ask_poster_names(); posting;) {
    pc::File article = open_temp_file_logged(0, true);
    std::string id;
    if (!article || !compose_article(article, id) || !settle_article(article, id)) break;
    const int key = read_answer("Post another? (y/n) ");
    posting = key != -1 && key != 'n';
  }
  wait_for_enter();
  if (alive) session_free(session);
  return 0;
}

bool named_by_number(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_digit(c); });
}

/// The group's articles in the order in which they were stored.
std::vector<pc::FileInfo> stored_articles(const news_group& group) {
  std::vector<pc::FileInfo> entries;
  for (const pc::FileInfo& entry : pc::find_files(group.directory + "/*"))
    if (!entry.is_directory && named_by_number(entry.name)) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(), [](const pc::FileInfo& a, const pc::FileInfo& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return entries;
}

/// The address of the header's "From: " line; empty when the header has none.
std::string article_sender(pc::File& article) {
  for (bool line_start = true;;) {
    const auto piece = article.read_line(line_size);
    if (!piece || (line_start && strip_eol(*piece).empty())) return {};
    if (line_start && starts_nocase(*piece, "From: "))
      return std::string(strip_eol(std::string_view(*piece).substr(piece->find(' ') + 1)));
    line_start = piece->ends_with('\n');
  }
}

/// One article becomes one message of the mail file, whole, its sender on the "From " line.
void dump_article(MailAppender& out, const std::string& path) {
  pc::File article = pc::open(path, "r");
  if (!article) return;
  const std::string from = article_sender(article);
  article.seek(0);
  out.begin_message("From " + from);
  while (const auto piece = article.read_line(line_size)) out.write(*piece);
  out.write("\n");
}

int dump_command(Args argv) {
  news_group group{.name = argv[1]};
  if (spool_find_group(group) != 1) return 0;
  const std::vector<pc::FileInfo> entries = stored_articles(group);
  if (entries.empty()) {
    out_put_string("No news in newsgroup\n");
    return 0;
  }
  const std::string& name = argv[2];
  MailLock lock = lock_file(node_path(NodePath::mail_spool), name);
  if (!lock) {
    out_put_string("Mailfile is busy, try later");
    out_put_string("\n");
    return 0;
  }
  MailAppender out(mail_file_name(name));
  if (!out) return -1;
  out_printf("Newsgroup dump to %s\n", name.c_str());
  for (const pc::FileInfo& entry : entries) {
    proc_yield();
    out_put_string(".");
    dump_article(out, group.directory + "/" + entry.name);
  }
  const bool stored = out.commit();
  out_put_string("\n");
  return stored ? 0 : -1;
}

constexpr command_row<> nntp_commands_all[] = {
    {"active", active_command},
    {"add", nntp_add_command, as_call, 3, "nntp add <hostid> <interval> [hh:mm-hh:mm] <groups>"},
    {"config", release::mirt4 ? Handler<void>() : config_command},
    {"create", release::mirt4 ? Handler<void>() : create_command, as_call, 2, "nntp create <newsgroup>"},
    {"drop", nntp_drop_command, as_call, 2, "nntp drop <newsserver>"},
    {"dump", dump_command, as_call, 3, "nntp dump <newsgroup> <mailfile>"},
    {"fullname", fullname_command},
    {"hostname", hostname_command},
    {"ihave", ihave_command},
    {"kick", nntp_kick_command, as_call, 2, "nntp kick <newsserver>"},
    {"lifetime", release::mirt4 ? Handler<void>() : lifetime_command},
    {"list", nntp_list_command},
    {"lzw", lzw_command},
    {"maxclient", maxclient_command},
    {"organ", organ_command},
    {"post", post_command, 2048},
    {"postok", release::mirt4 ? Handler<void>() : postok_command},
    {"quiet", quiet_command},
    {"read", read_command, 1024, 2, "nntp read <newsgroup> [number]"},
    {"reply", reply_command},
    {"restrict", release::mirt4 ? Handler<void>() : restrict_command},
    {"signature", signature_command},
    {"user", user_command},
    {nullptr},
};

}  // namespace

int nntp_command(Args argv) { return subcommand_dispatch(nntp_commands_all, argv); }

}  // namespace mirt
