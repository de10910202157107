// Finding an article by its message-id through the history, to send it to a reader or to learn
// whether a peer may be offered it.

#include <cstdlib>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/news/news.h"
#include "mirt/services/news/server_text.h"

namespace mirt {

namespace {

/// The history line that holds the id, without its end.
std::optional<std::string> history_line(pc::File& history, std::string_view id) {
  while (const auto line = history.read_line())
    if (line->find(id) != line->npos) return std::string(strip_eol(*line));
  return std::nullopt;
}

/// Where the history line's first copy lies: its group and number.
struct StoredCopy {
  news_group group;
  uint32_t number = 0;
};

/// The first group entry follows the id and the stamp's two words; none without a '/'.
std::optional<StoredCopy> first_copy(std::string_view line) {
  std::string_view entry = line;
  for (int word = 0; word < 3 && !entry.empty(); ++word) {
    const size_t blank = entry.find(' ');
    entry = blank == entry.npos ? std::string_view{} : entry.substr(blank + 1);
  }
  entry = entry.substr(0, entry.find(' '));
  const size_t slash = entry.find('/');
  if (slash == entry.npos) return std::nullopt;
  StoredCopy copy{.group = {.name = std::string(entry.substr(0, slash))}};
  copy.number =
      static_cast<uint32_t>(std::strtoul(std::string(entry.substr(slash + 1)).c_str(), nullptr, 10));
  return copy;
}

/// Whether a Path list "first!...!last" names the peer between its ends.
bool path_names_peer(std::string_view path, std::string_view peer) {
  const size_t first = path.find('!');
  const size_t last = path.rfind('!');
  if (first == path.npos || first == last) return false;
  std::string_view middle = path.substr(first + 1, last - first - 1);
  for (;;) {
    const size_t bang = middle.find('!');
    if (middle.substr(0, bang) == peer) return true;
    if (bang == middle.npos) return false;
    middle.remove_prefix(bang + 1);
  }
}

/// 1 when the article may be offered to the peer: its Path does not pass the peer already.
int offerable_to(pc::File& article, std::string_view peer) {
  bool line_start = true;
  while (const auto piece = article.read_line(nntp_line_size)) {
    if (line_start && strip_eol(*piece).empty()) return 0;
    if (line_start && starts_nocase(*piece, "Path: "))
      return path_names_peer(strip_eol(*piece).substr(6), peer) ? 0 : 1;
    line_start = piece->ends_with('\n');
  }
  return 0;
}

}  // namespace

int news_send_article(std::string_view text, nntp_session& session, bool status, const char* peer) {
  const bool to_reader = status && !peer;
  const auto refuse = [&](const char* reply, int result) {
    if (to_reader) sock_put_string(session.socket, reply);
    return result;
  };
  const auto id = message_id_of(text);
  pc::File history = id ? pc::open(node_path(NodePath::news_history), "r") : pc::File();
  if (!history) return refuse(syntax_error, -1);
  const auto found = history_line(history, *id);
  history = {};
  if (!found) return refuse(no_such_article, 0);
  auto copy = first_copy(*found);
  if (!copy) return refuse(no_such_article, 0);
  if (copy->group.name == "JUNK") {
    copy->group.directory = node_path(NodePath::news_junk);
  } else if (spool_find_group(copy->group) != 1) {
    return refuse(no_such_article, 0);
  }
  pc::File article = pc::open(strprintf("%s/%u", copy->group.directory.c_str(), copy->number), "r");
  if (!article) return refuse(no_such_article, peer ? 0 : -1);
  if (peer) return release::mirt4 ? 1 : offerable_to(article, peer);
  if (status) {
    const std::string own_id = article_message_id(article);
    sock_printf(session.socket, "220 %u%s%shead and body follow\n", copy->number, own_id.c_str(), retrieved);
  }
  return send_dotted(session.socket, article, false, false) ? 1 : -1;
}

}  // namespace mirt
