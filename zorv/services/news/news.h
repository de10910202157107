#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/drive.h"
#include "zorv/services/common/poll_window.h"

/// The NNTP client (RFC 977), which fetches new articles into the areas of their newsgroups.
namespace zorv {

struct NewsSettings {
  bool lzw = true;
  bool quiet = false;
  uint16_t trace = 1;
  int16_t firstpoll = 5;  ///< days of news to ask a new server for; below 0 for all
  std::string groups;     ///< for servers without a list of their own; empty for all
  std::string spool;      ///< empty for the mail spool
  std::vector<std::pair<std::string, std::string>> group_map;  ///< prefixes of groups, and of their areas
};
inline NewsSettings news_settings;

struct NewsFeed {
  std::string host;
  std::string groups;  ///< between commas
  PollWindow window;
};

/// One poll. May wait.
void nntp_client_process(const NewsFeed& feed);

/// Appends a received article to the area of each of its groups that the list wants. False when that
/// failed, so that the article must be fetched again. May wait.
bool store_article(pc::File& article, const std::string& id, const std::string& wanted_groups);

/// Prints on the console when `nntp trace` is at least that level. Never waits.
[[gnu::format(printf, 2, 3)]] void nntp_trace(int level, const char* format, ...);

}  // namespace zorv
