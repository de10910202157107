// The line reader that every mailbox dialogue uses, and the writer of the texts that come through it.

#include <algorithm>
#include <vector>

#include "mirt/kernel/socket/socket.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/mailbox/mbox_process.h"

namespace mirt {
namespace {

constexpr int telnet_iac = 255;
constexpr int telnet_will = 251;
constexpr int telnet_dont = 254;

/// Sockets whose last line stopped at its limit: a line end that comes next belongs to that line.
std::vector<int> cut_sockets;

/// Throws away what has come and not been read, without waiting.
void drop_queued_input(int s) {
  const bool before = sock_set_noblock(s, true);
  while (sock_get_raw_char(s) != -1) {
  }
  sock_set_noblock(s, before);
}

/// What `after_telnet_iac` gives for a negotiation, which is dropped with its option byte.
constexpr int telnet_dropped = -3;

/// The character that a telnet command byte stands for: the next byte, or -1 when the connection ended.
int after_telnet_iac(int s) {
  const int c = sock_get_char(s);
  if (c < telnet_will || c > telnet_dont) return c;
  sock_get_char(s);
  return telnet_dropped;
}

/// Stores one character; true when the line is then full, and the socket is marked as cut.
bool store_line_char(int s, std::string& buffer, int c, size_t size, bool* cut) {
  buffer += static_cast<char>(c);
  if (buffer.size() + 1 < size) return false;
  cut_sockets.push_back(s);
  if (cut) *cut = true;
  return true;
}

}  // namespace

bool take_cut(int s) {
  const auto found = std::find(cut_sockets.begin(), cut_sockets.end(), s);
  if (found == cut_sockets.end()) return false;
  cut_sockets.erase(found);
  return true;
}

void mbox_drop_input(int s) { drop_queued_input(s); }

int mbox_getline(int s, std::string* buffer, size_t size, int escape, bool* cut, bool* rest) {
  if (cut) *cut = false;
  if (rest) *rest = false;
  if (!buffer) return 0;
  buffer->clear();
  sock_flush(s);
  bool after_cut = take_cut(s);
  bool any = false;
  for (;;) {
    int c = sock_get_char(s);
    if (c == -1) {
      if (!any) return -1;
      break;
    }
    any = true;
    if (c == telnet_iac) {
      c = after_telnet_iac(s);
      if (c == -1) break;
      if (c == telnet_dropped) continue;
    }
    if (c == '\r' || c == '\n') {
      if (after_cut && buffer->empty()) {
        after_cut = false;
        continue;
      }
      break;
    }
    if (escape != -1 && c == escape) {
      drop_queued_input(s);
      return -2;
    }
    if (after_cut && buffer->empty() && rest) *rest = true;
    after_cut = false;
    if (store_line_char(s, *buffer, c, size, cut)) break;
  }
  return static_cast<int>(buffer->size());
}

bool TextPieces::write(pc::File& file, std::string_view piece, bool cut, bool rest) {
  if (owed && !rest) file.put('\n');
  file.write(piece);
  owed = cut;
  if (!cut) file.put('\n');
  return !file.failed();
}

bool TextPieces::finish(pc::File& file) {
  if (owed) file.put('\n');
  owed = false;
  return !file.failed();
}

}  // namespace mirt
