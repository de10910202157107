#include <algorithm>
#include <vector>

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/command/settings.h"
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

}  // namespace

int nntp_complete_headers(pc::File& message, std::string_view sender, std::string_view recipient) {
  if (spool_init() != 0) return -1;
  pc::File article = open_temp_file_logged(0, true);
  if (!article) return -1;
  nntp_session session;

  std::string_view group = recipient.substr(recipient.starts_with('!') ? 1 : 0);
  group = group.substr(0, group.find_first_of("!@"));

  // The sender's local part, its '%' hops turned into a path that ends with the sender.
  const std::string local(sender.substr(0, sender.find_first_of("@. ")));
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
  article.printf("Path: %s\n", path.c_str());

  std::vector<std::string> headers;
  message.seek(0);
  bool has_id = false;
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

  const std::string host = host_name.value_or("");
  if (!has_id)
    session.message_id = strprintf("<%ld@%s>", static_cast<long>(next_message_number()), host.c_str());
  const auto add_own_lines = [&] {
    if (!has_id) article.printf("Message-Id: %s\n", session.message_id->c_str());
    article.printf("Sender: NNTP@%s\n", host.c_str());
  };
  bool subject_seen = false;
  for (const std::string& line : headers) {
    const std::string_view text = strip_eol(line);
    if (starts_nocase(text, "From: ")) {
      article.printf("From: %s@%s", local.c_str(), host.c_str());
      const size_t own = text.find_first_of("<(", 6);
      if (own != text.npos) article.printf(" %.*s", static_cast<int>(text.size() - own), text.data() + own);
      article.printf("\nNewsgroups: %.*s\n", static_cast<int>(group.size()), group.data());
    } else if (starts_nocase(text, "Message-Id: ")) {
      article.printf("%.*s\n", static_cast<int>(text.size()), text.data());
      session.message_id = message_id_of(text);
    } else if (starts_nocase(text, "Subject: ")) {
      if (subject_seen) continue;
      subject_seen = true;
      if (skip_white(text.substr(9)).empty())
        article.write("Subject: (none)\n");
      else
        article.printf("%.*s\n", static_cast<int>(text.size()), text.data());
      add_own_lines();
    } else if (text.find(':') == text.npos ||
               std::any_of(std::begin(dropped_headers), std::end(dropped_headers),
                           [&](std::string_view name) { return starts_nocase(text, name); })) {
      continue;
    } else {
      article.printf("%.*s\n", static_cast<int>(text.size()), text.data());
    }
  }
  if (!subject_seen) {
    article.write("Subject: (none)\n");
    add_own_lines();
  }
  article.write("\n");
  uint8_t block[256];
  for (size_t got = message.read(block); got > 0; got = message.read(block))
    article.write(std::span<const uint8_t>(block, got));
  if (message.failed() || !article.flush()) return -1;
  return spool_store_article(article, session);
}

}  // namespace mirt
