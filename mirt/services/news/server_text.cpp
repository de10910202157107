/*
 * Sends article text to a socket and finds an article's id, carrying over whether each piece read
 * begins a line, since long lines arrive in several pieces.
 */
#include "mirt/services/news/server_text.h"

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/news/news.h"

namespace mirt {

bool starts_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_nocase(text.substr(0, start.size()), start);
}

bool send_dotted(int socket, pc::File& file, bool head_only, bool body_only) {
  bool line_start = true;
  bool in_body = false;
  while (const auto piece = file.read_line(nntp_line_size - 1)) {
    // The tail of a split header line can be a bare line end, so only a piece that begins a line
    // may end the headers.
    if (line_start && !in_body && strip_eol(*piece).empty()) {
      in_body = true;
      line_start = true;
      if (head_only) break;
      if (body_only) continue;
    }
    if (!body_only || in_body) {
      // Doubles a leading dot, ".x" going out as "..x", so that no text line passes for the end
      // mark.
      if (line_start && piece->starts_with('.')) sock_put_char(socket, '.');
      if (sock_put_string(socket, *piece) == -1) return false;
      // Keeps the end mark on its own line.
      if (!piece->ends_with('\n') && file.tell() >= file.size()) sock_put_char(socket, '\n');
    }
    line_start = piece->ends_with('\n');
  }
  return sock_put_string(socket, ".\n") != -1;
}

std::string article_message_id(pc::File& article) {
  std::string id;
  bool line_start = true;
  while (const auto piece = article.read_line(nntp_line_size)) {
    if (line_start && strip_eol(*piece).empty()) break;
    if (line_start && starts_nocase(*piece, "Message-Id:")) {
      id = std::string(strip_eol(std::string_view(*piece).substr(11)));
      break;
    }
    line_start = piece->ends_with('\n');
  }
  // Rewinds because send_dotted starts at the current position.
  article.seek(0);
  return id;
}

}  // namespace mirt
