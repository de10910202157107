#include <algorithm>
#include <vector>

#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/news/news.h"
#include "mirt/services/store/store.h"

namespace mirt {
namespace {

bool starts_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_nocase(text.substr(0, start.size()), start);
}

/// Header lines that a posted mail loses: they speak of its way as mail.
constexpr std::string_view dropped_headers[] = {"To: ", "Received: ", "Sender: ", "Status: "};

/// The sender's local part, its '%' hops turned into a path that ends with the sender.
std::string sender_path(std::string_view local) {
  std::vector<std::string_view> hops;
  for (std::string_view rest = local;;) {
    const size_t percent = rest.find('%');
    hops.push_back(rest.substr(0, percent));
    if (percent == rest.npos) break;
    rest.remove_prefix(percent + 1);
  }
  std::string path;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    if (!path.empty()) path += '!';
    path += *hop;
  }
  return path;
}

/// The mail's header lines that start a field, with their ends; `has_id` says whether one of them is
/// a usable Message-Id.
std::vector<std::string> mail_headers(pc::File& message, bool& has_id) {
  std::vector<std::string> headers;
  message.seek(0);
  has_id = false;
  while (const auto line = message.read_line()) {
    if (strip_eol(*line).empty()) break;
    if (is_blank(line->front())) continue;
    if (starts_nocase(*line, "Message-Id: ")) {
      // An id that no reader could ask for is dropped, and the article gets one of ours.
      if (const auto id = message_id_of(*line); id && !message_id_usable(*id)) continue;
      has_id = true;
    }
    headers.push_back(*line);
  }
  return headers;
}

bool is_dropped_header(std::string_view text) {
  return text.find(':') == text.npos ||
         std::any_of(std::begin(dropped_headers), std::end(dropped_headers),
                     [&](std::string_view name) { return starts_nocase(text, name); });
}

void write_line(pc::File& article, std::string_view text) {
  article.printf("%.*s\n", static_cast<int>(text.size()), text.data());
}

/// Writes the article's header from the mail's: the sender's address becomes ours, the group is named
/// after it, and our own id and sender follow the first subject.
class ArticleHeader {
 public:
  ArticleHeader(pc::File& article, nntp_session& session, std::string_view local, std::string_view group,
                bool has_id)
      : article_(article), session_(session), local_(local), group_(group), has_id_(has_id) {
    if (!has_id_)
      session_.message_id = strprintf("<%ld@%s>", static_cast<long>(next_message_number()), host_.c_str());
  }

  void line(std::string_view text) {
    if (starts_nocase(text, "From: ")) {
      from(text);
    } else if (starts_nocase(text, "Message-Id: ")) {
      write_line(article_, text);
      session_.message_id = message_id_of(text);
    } else if (starts_nocase(text, "Subject: ")) {
      subject(text);
    } else if (!is_dropped_header(text)) {
      write_line(article_, text);
    }
  }

  void finish() {
    if (subject_seen_) return;
    article_.write("Subject: (none)\n");
    own_lines();
  }

 private:
  void from(std::string_view text) {
    article_.printf("From: %s@%s", local_.c_str(), host_.c_str());
    const size_t own = text.find_first_of("<(", 6);
    if (own != text.npos) article_.printf(" %.*s", static_cast<int>(text.size() - own), text.data() + own);
    article_.printf("\nNewsgroups: %.*s\n", static_cast<int>(group_.size()), group_.data());
  }

  void subject(std::string_view text) {
    if (subject_seen_) return;
    subject_seen_ = true;
    if (skip_white(text.substr(9)).empty())
      article_.write("Subject: (none)\n");
    else
      write_line(article_, text);
    own_lines();
  }

  void own_lines() {
    if (!has_id_) article_.printf("Message-Id: %s\n", session_.message_id->c_str());
    article_.printf("Sender: NNTP@%s\n", host_.c_str());
  }

  pc::File& article_;
  nntp_session& session_;
  const std::string local_;
  const std::string_view group_;
  const bool has_id_;
  const std::string host_ = host_name.value_or("");
  bool subject_seen_ = false;
};

}  // namespace

int nntp_complete_headers(pc::File& message, std::string_view sender, std::string_view recipient) {
  if (spool_init() != 0) return -1;
  pc::File article = open_temp_file_logged(0, true);
  if (!article) return -1;
  nntp_session session;

  std::string_view group = recipient.substr(recipient.starts_with('!') ? 1 : 0);
  group = group.substr(0, group.find_first_of("!@"));
  const std::string local(sender.substr(0, sender.find_first_of("@. ")));
  article.printf("Path: %s\n", sender_path(local).c_str());

  bool has_id = false;
  const std::vector<std::string> headers = mail_headers(message, has_id);
  ArticleHeader header(article, session, local, group, has_id);
  for (const std::string& line : headers) header.line(strip_eol(line));
  header.finish();
  article.write("\n");
  uint8_t block[256];
  for (size_t got = message.read(block); got > 0; got = message.read(block))
    article.write(std::span<const uint8_t>(block, got));
  if (message.failed() || !article.flush()) return -1;
  return spool_store_article(article, session);
}

}  // namespace mirt
