#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/news/news.h"
#include "platform/clock.h"

namespace mirt {

NntpSettings nntp_settings;

namespace {

constexpr size_t line_size = 512;

bool spool_ready = false;
std::string short_host;

bool starts_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_nocase(text.substr(0, start.size()), start);
}

/// Seconds west of GMT, as TZ has it now.
bool spool_make_dir(const std::string& path) {
  if (const auto info = pc::file_info(path)) return info->is_directory;
  if (pc::make_directory(path)) return true;
  out_printf("Can't create %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

bool make_missing_file(const std::string& path, std::string_view content) {
  if (pc::file_info(path)) return true;
  pc::File file = open_file_logged(path, "w", 0, true);
  return file && file.write(content) && file.close();
}

/// Whether the name is that of something that the spool keeps in its own directory: the first
/// component of the active, pointer, history, poll, help or xinfo file or of the junk directory.
bool spool_own_name(std::string_view name) {
  const std::string& spool = node_path(NodePath::news);
  for (const NodePath own :
       {NodePath::news_active, NodePath::news_pointer, NodePath::news_history, NodePath::news_junk,
        NodePath::news_poll, NodePath::news_help, NodePath::news_xinfo}) {
    std::string_view path = node_path(own);
    if (path.size() <= spool.size() + 1 || !equal_nocase(path.substr(0, spool.size()), spool) ||
        (path[spool.size()] != '/' && path[spool.size()] != '\\'))
      continue;
    path.remove_prefix(spool.size() + 1);
    if (equal_nocase(path.substr(0, path.find_first_of("/\\")), name)) return true;
  }
  return false;
}

/// Whether a name from a Newsgroups line may become a directory and a file line. Its directory must be
/// no file or directory of the spool's own, and no component may be all digits, which would be the name
/// of an article in the group above it.
bool group_name_sound(std::string_view name) {
  if (name.empty()) return false;
  if (spool_own_name(name.substr(0, name.find('.')))) return false;
  for (std::string_view rest = name;;) {
    const size_t dot = rest.find('.');
    const std::string_view component = rest.substr(0, dot);
    if (component.empty() || std::all_of(component.begin(), component.end(), is_digit)) return false;
    if (dot == rest.npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f || c == '/' || c == '\\';
  });
}

/// The first word of a line and what follows its blank.
std::string_view first_word(std::string_view line) { return line.substr(0, line.find(' ')); }

/// Writes the article into a new file, the first Path line taking this node's name first. False, and no
/// file, when it could not be written whole.
bool spool_copy_article(pc::File& article, const std::string& path) {
  pc::File out = open_file_logged(path, "w", 0, true);
  if (!out) return false;
  article.seek(0);
  bool line_start = true;
  bool path_done = false;
  while (auto piece = article.read_line(line_size)) {
    if (line_start && !path_done && starts_nocase(*piece, "Path:")) {
      path_done = true;
      const size_t blank = piece->find(' ');
      const std::string rest = blank == piece->npos ? std::string("\n") : piece->substr(blank + 1);
      *piece = "Path: " + news_short_host() + "!" + rest;
    }
    // A last "." without its line end is the end mark that a peer left.
    if (line_start && *piece == ".") break;
    line_start = piece->ends_with('\n');
    out.write(*piece);
  }
  if (!article.failed() && out.commit() && out.close()) return true;
  out = {};
  pc::remove_file(path);
  return false;
}

std::string history_stamp() {
  const std::time_t now = pc::now();
  return format_stamp(release::mirt4 ? pc::local_time(now) : pc::utc_time(now));
}

/// The next junk number, from "fwd.seq". 0 when it cannot be kept.
uint32_t next_junk_number() {
  const std::string path = node_path(NodePath::news) + "/fwd.seq";
  uint32_t number = 0;
  if (pc::File file = open_file_logged(path, "r", 0, true)) {
    number = static_cast<uint32_t>(
        std::strtoul(std::string(file.read_line(20).value_or("")).c_str(), nullptr, 10));
  }
  ++number;
  pc::File work = open_file_logged(node_path(NodePath::news) + "/fwd.$$$", "w", 0, true);
  if (!work || !work.printf("%u", number) || !pc::replace(std::move(work), path)) return 0;
  return number;
}

/// Puts the article into the junk directory under the next junk number: that number, or 0 when it could
/// not be kept.
uint32_t spool_junk_article(pc::File& article) {
  const uint32_t junk = next_junk_number();
  if (junk == 0 ||
      !spool_copy_article(article, strprintf("%s/%u", node_path(NodePath::news_junk).c_str(), junk)))
    return 0;
  return junk;
}

void announce(std::string_view groups, std::string_view from) {
  const std::string group_text(groups);
  const std::string from_text(from);
  if (nntp_settings.quiet <= 1)
    out_printf("New mail in newsgroup %s\n  from <%s> at %s%s", group_text.c_str(), from_text.c_str(),
               format_ctime(pc::now()).c_str(), nntp_settings.quiet == 0 ? "\a" : "");
  if (nntp_settings.quiet == 3) log_event(-1, "NNTP new mail <%s>", group_text.c_str());
}

/// The value of a header line, after the blank that follows its name.
std::string header_value(std::string_view line, size_t name_length) {
  std::string_view value = strip_eol(line.substr(std::min(name_length, line.size())));
  return std::string(value);
}

}  // namespace

std::string_view strip_eol(std::string_view line) { return line.substr(0, line.find_first_of("\r\n")); }

bool line_is_blank(std::string_view line) {
  constexpr std::string_view marks = "!@#$%^&*()_+=<>,./?~`[]{}|";
  return std::none_of(line.begin(), line.end(),
                      [&](char c) { return is_letter(c) || is_digit(c) || marks.find(c) != marks.npos; });
}

std::string news_short_host() { return nntp_settings.hostname.value_or(short_host); }

int spool_init() {
  if (!nntp_settings.hostname) {
    const std::string host = host_name.value_or("");
    short_host = host.substr(0, host.find('.'));
  }
  if (spool_ready) return 0;
  std::string junk = node_path(NodePath::news_junk);
  std::replace(junk.begin(), junk.end(), '\\', '/');
  const bool made = spool_make_dir(node_path(NodePath::news)) && spool_make_dir(junk) &&
                    make_missing_file(node_path(NodePath::news_pointer), "") &&
                    make_missing_file(node_path(NodePath::news_history), "") &&
                    make_missing_file(node_path(NodePath::news_active), "") &&
                    make_missing_file(node_path(NodePath::news_poll), "") &&
                    make_missing_file(node_path(NodePath::news) + "/fwd.seq", "1\n") &&
                    make_missing_file(node_path(NodePath::mqueue) + "/sequence.seq", "1\n");
  if (!made) {
    out_put_string("Error in NNTP file system\n");
    return -1;
  }
  spool_ready = true;
  return 0;
}

std::optional<std::string> message_id_of(std::string_view text) {
  const size_t open = text.find('<');
  if (open == text.npos) return std::nullopt;
  text.remove_prefix(open);
  const size_t close = text.find('>');
  return std::string(close == text.npos ? strip_eol(text) : text.substr(0, close + 1));
}

bool message_id_usable(std::string_view id) {
  return !id.empty() && std::none_of(id.begin(), id.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f;
  });
}

int spool_find_group(news_group& group) {
  pc::File pointer = open_file_logged(node_path(NodePath::news_pointer), "r", 0, true);
  if (!pointer) return -1;
  while (const auto line = pointer.read_line()) {
    const std::string_view text = strip_eol(*line);
    const size_t blank = text.find(' ');
    if (blank == text.npos || !equal_nocase(text.substr(0, blank), group.name)) continue;
    group.directory = std::string(text.substr(blank + 1));
    return 1;
  }
  return pointer.failed() ? -1 : 0;
}

int spool_add_group_dirs(std::string_view group, bool write_pointer) {
  std::string directory = node_path(NodePath::news);
  for (std::string_view rest = group; !rest.empty();) {
    const size_t dot = rest.find('.');
    directory += "/" + std::string(rest.substr(0, dot));
    if (!spool_make_dir(directory)) return -1;
    rest.remove_prefix(dot == rest.npos ? rest.size() : dot + 1);
  }
  if (!write_pointer) return 0;
  pc::File pointer = open_file_logged(node_path(NodePath::news_pointer), "a", 0, true);
  const std::string name(group);
  if (!pointer || !pointer.printf("%s %s\n", name.c_str(), directory.c_str()) || !pointer.close()) return -1;
  return 0;
}

namespace {

/// Copies the active file into the work file, the group's line with its highest number raised: the new
/// number, 0 when no line names the group. `group.name` takes the line's spelling.
int64_t copy_active_raising(pc::File& active, pc::File& work, news_group& group) {
  int64_t number = 0;
  while (const auto line = active.read_line()) {
    const std::string_view text = strip_eol(*line);
    const std::string_view name = first_word(text);
    if (number != 0 || name.size() == text.size() || !equal_nocase(name, group.name)) {
      work.printf("%.*s\n", static_cast<int>(text.size()), text.data());
      continue;
    }
    const std::string_view after = text.substr(name.size() + 1);
    const size_t end = std::min(after.find(' '), after.size());
    number = static_cast<int64_t>(std::strtoul(std::string(after.substr(0, end)).c_str(), nullptr, 10)) + 1;
    if (number > UINT32_MAX) number = 1;
    group.name = std::string(name);
    work.printf("%s %5.5u%.*s\n", group.name.c_str(), static_cast<uint32_t>(number),
                static_cast<int>(after.size() - end), after.data() + end);
  }
  return number;
}

/// A work file that does not replace the active file goes.
struct WorkFile {
  pc::File file;
  std::string path;
  ~WorkFile() {
    if (!file) return;
    file = {};
    pc::remove_file(path);
  }
};

}  // namespace

int64_t spool_next_article_number(news_group& group) {
  const std::string path = node_path(NodePath::news_active);
  pc::File active = open_file_logged(path, "r", 0, true);
  if (!active) return -1;
  WorkFile work{.path = node_path(NodePath::news) + "/active.$$$"};
  work.file = open_file_logged(work.path, "w", 0, true);
  if (!work.file) return -1;
  group.created = false;
  int64_t number = copy_active_raising(active, work.file, group);
  if (active.failed()) return -1;
  active = {};
  if (number == 0) {
    if (!release::mirt4 && !nntp_settings.autoconfig) return 0;
    if (spool_add_group_dirs(group.name, true) != 0) return -1;
    work.file.printf("%s 00001 00001 y\n", group.name.c_str());
    number = 1;
    group.created = true;
  }
  // The whole file or the old one: a cut active file would number every group from 1 again.
  if (!pc::replace(std::move(work.file), path)) return -1;
  group.number = static_cast<uint32_t>(number);
  return number;
}

namespace {

/// Rewrites the file without its last line whose first word is the name. Waits for nothing.
void drop_last_line_of(const std::string& path, const std::string& work_path, std::string_view name) {
  std::vector<std::string> lines;
  if (pc::File file = pc::open(path, "r")) {
    while (const auto line = file.read_line()) lines.emplace_back(strip_eol(*line));
    if (file.failed()) return;
  }
  const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                 [&](const std::string& line) { return first_word(line) == name; });
  if (last == lines.rend()) return;
  lines.erase(std::next(last).base());
  pc::File work = pc::open(work_path, "w");
  if (!work) return;
  for (const std::string& line : lines) work.printf("%s\n", line.c_str());
  pc::replace(std::move(work), path);
}

/// Takes back the number that storing gave the group, while it is still the group's highest: another
/// article may have been numbered after it, and then the number stays a gap. A group that was made for
/// it goes again, with its pointer line. Waits for nothing, so that it may run as a kill unwinds.
void spool_give_back_number(const news_group& group) {
  const std::string path = node_path(NodePath::news_active);
  const std::string work_path = node_path(NodePath::news) + "/active.$$$";
  pc::File active = pc::open(path, "r");
  pc::File work = active ? pc::open(work_path, "w") : pc::File();
  if (!work) return;
  bool given = false;
  while (const auto line = active.read_line()) {
    const std::string_view text = strip_eol(*line);
    const std::string_view name = first_word(text);
    if (!given && name.size() < text.size() && name == group.name) {
      const std::string_view after = text.substr(name.size() + 1);
      const size_t end = std::min(after.find(' '), after.size());
      if (std::strtoul(std::string(after.substr(0, end)).c_str(), nullptr, 10) == group.number) {
        given = true;
        if (!group.created)
          work.printf("%s %5.5u%.*s\n", group.name.c_str(), group.number - 1,
                      static_cast<int>(after.size() - end), after.data() + end);
        continue;
      }
    }
    work.printf("%.*s\n", static_cast<int>(text.size()), text.data());
  }
  if (!given || active.failed()) {
    work = {};
    pc::remove_file(work_path);
    return;
  }
  active = {};
  if (pc::replace(std::move(work), path) && group.created)
    drop_last_line_of(node_path(NodePath::news_pointer), node_path(NodePath::news) + "/pointer.$$$",
                      group.name);
}

/// What storing one article has written so far: taken back, newest first, unless the article is kept.
struct PendingArticle {
  std::vector<news_group> numbered;
  std::vector<std::string> files;
  bool kept = false;

  PendingArticle() = default;
  PendingArticle(const PendingArticle&) = delete;
  PendingArticle& operator=(const PendingArticle&) = delete;
  ~PendingArticle() {
    if (kept) return;
    for (const std::string& file : files) pc::remove_file(file);
    for (auto group = numbered.rbegin(); group != numbered.rend(); ++group) spool_give_back_number(*group);
  }
};

/// The header fields that storing looks at.
struct ArticleFields {
  std::string from;
  std::string groups;
  std::string date;
};

ArticleFields read_article_fields(pc::File& article) {
  ArticleFields fields;
  article.seek(0);
  bool line_start = true;
  while (const auto piece = article.read_line(line_size)) {
    if (line_start) {
      if (strip_eol(*piece).empty()) break;
      if (starts_nocase(*piece, "From: ")) fields.from = header_value(*piece, 6);
      if (starts_nocase(*piece, "Newsgroups: ")) fields.groups = header_value(*piece, 12);
      if (starts_nocase(*piece, "Date: ")) fields.date = header_value(*piece, 6);
    }
    line_start = piece->ends_with('\n');
  }
  return fields;
}

/// A copy in each sound group of the list that takes it, each noted in the pending article and the
/// history line. False when anything could not be written.
bool store_in_groups(pc::File& article, std::string_view groups, PendingArticle& pending, std::string& line) {
  for (std::string_view rest = groups;;) {
    const size_t comma = rest.find(',');
    news_group group{.name = std::string(rest.substr(0, comma))};
    if (group_name_sound(group.name)) {
      const int64_t number = spool_next_article_number(group);
      if (number < 0) return false;
      if (number > 0) pending.numbered.push_back(group);
      if (number > 0 && spool_find_group(group) == 1) {
        const std::string path = strprintf("%s/%u", group.directory.c_str(), group.number);
        if (!spool_copy_article(article, path)) return false;
        pending.files.push_back(path);
        line += strprintf(" %s/%u", group.name.c_str(), group.number);
      }
    }
    if (comma == rest.npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool store_in_junk(pc::File& article, PendingArticle& pending, std::string& line) {
  const uint32_t junk = spool_junk_article(article);
  if (junk == 0) return false;
  pending.files.push_back(strprintf("%s/%u", node_path(NodePath::news_junk).c_str(), junk));
  line += strprintf(" JUNK/%u", junk);
  return true;
}

}  // namespace

int spool_store_article(pc::File& article, nntp_session& session) {
  const std::optional<std::string> message_id = std::exchange(session.message_id, std::nullopt);
  pc::File history = open_file_logged(node_path(NodePath::news_history), "a", 0, true);
  if (!history) return -1;
  const ArticleFields fields = read_article_fields(article);

  std::string line = message_id.value_or("<>") + " " + history_stamp();
  // All or nothing: a copy that fails takes back the copies and the numbers before it.
  PendingArticle pending;
  const bool fresh = release::mirt4 || parse_article_date(fields.date) >= spool_oldest_fresh();
  if (fresh && !store_in_groups(article, fields.groups, pending, line)) return -1;
  const bool taken = !pending.files.empty();
  if (!taken && !store_in_junk(article, pending, line)) return -1;
  if (!history.printf("%s\n", line.c_str()) || !history.commit() || !history.close()) return -1;
  pending.kept = true;
  announce(taken ? fields.groups : "JUNK", fields.from);
  return 0;
}

int spool_copy_body(pc::File& file, int socket) {
  bool first = true;
  bool empty_first = false;
  bool cut = false;  // a CR ended the line early: the rest of it is dropped
  const bool ended = receive_dotted_text(socket, line_size, [&](std::string& piece, bool line_start) {
    if (line_start) {
      if (first && strip_eol(piece).empty()) empty_first = true;
      first = false;
    }
    if (empty_first) return;
    if (!cut) {
      const size_t end = piece.find_first_of("\r\n");
      file.write(std::string_view(piece).substr(0, end));
      cut = end != piece.npos;
    }
    if (piece.ends_with('\n')) {
      file.put('\n');
      cut = false;
    }
  });
  if (!ended) return -1;
  return empty_first ? 1 : 0;
}

int spool_history_has_id(std::string_view text) {
  const auto id = message_id_of(text);
  if (!id) return -1;
  pc::File history = open_file_logged(node_path(NodePath::news_history), "r", 0, true);
  if (!history) return -1;
  while (const auto line = history.read_line())
    if (line->find(*id) != line->npos) return 1;
  return history.failed() ? -1 : 0;
}

int article_headers_missing(pc::File& file) {
  constexpr std::string_view all[] = {"Newsgroups: ", "Message-Id: ", "Date: ", "From: ", "Subject: "};
  const std::span<const std::string_view> required(all, release::mirt4 ? 2 : 5);
  std::vector<bool> seen(required.size());
  file.seek(0);
  bool line_start = true;
  while (const auto piece = file.read_line(line_size)) {
    if (line_start) {
      if (strip_eol(*piece).empty()) break;
      for (size_t i = 0; i < required.size(); ++i)
        if (starts_nocase(*piece, required[i])) seen[i] = true;
    }
    line_start = piece->ends_with('\n');
  }
  file.seek(0);
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }) ? 0 : 1;
}

}  // namespace mirt
