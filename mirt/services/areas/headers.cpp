// The header lines of stored messages as the mailbox reads them: their kinds and their addresses.

#include <iterator>

#include "mirt/kernel/text/text.h"
#include "mirt/services/areas/areas.h"

namespace mirt {

// Known to the mailbox by these names, numbered in this order, four to a row.
// clang-format off
const char* const header_names[17] = {
    "Approved: ", "From: ", "To: ", "Date: ",
    "Message-Id: ", "Subject: ", "Received: ", "Sender: ",
    "Reply-To: ", "Status: ", "X-BBS-Msg-Type: ", "X-Forwarded-To: ",
    "Cc: ", "Return-Receipt-To: ", "Apparently-To: ", "Errors-To: ",
    "Organization: "};
// clang-format on

int mail_header_kind(std::string_view line) {
  const size_t colon = line.find(':');
  const size_t blank = line.find(' ');
  if (colon == line.npos || (blank != line.npos && blank < colon)) return -1;
  for (int kind = 0; kind < std::ssize(header_names); ++kind) {
    const std::string_view name = header_names[kind];
    if (line.size() >= name.size() && equal_nocase(line.substr(0, name.size()), name)) return kind;
  }
  return header_unknown;
}

std::optional<std::string> bracketed_address(std::string_view line) {
  const size_t open = line.find('<');
  if (open == line.npos) return std::nullopt;
  const size_t close = line.find('>', open + 1);
  if (close == line.npos) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

std::optional<std::string> extract_address(std::string_view line, bool continuation) {
  if (auto address = bracketed_address(line)) return address;
  if (!continuation) {
    const size_t colon = line.find(':');
    if (colon == line.npos) return std::nullopt;
    line.remove_prefix(colon + 1);
  }
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '(') {
      int depth = 0;
      for (; i < line.size(); ++i) {
        if (line[i] == '(') ++depth;
        if (line[i] == ')' && --depth == 0) break;
      }
      if (i < line.size()) ++i;
      continue;
    }
    break;
  }
  const size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n' && line[i] != '\r' &&
         line[i] != ',')
    ++i;
  if (i == start) return std::nullopt;
  return std::string(line.substr(start, i - start));
}

}  // namespace mirt
