// Reading the messages of an area: read, v and the empty line, in lines of the screen's width, with
// the routing lines of forwarded messages condensed into one path.

#include <string>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/areas/working_copy.h"
#include "platform/screen.h"

namespace mirt {
namespace {

constexpr size_t output_width = 80;
constexpr size_t path_width = 77;

/// Writes text in output lines of at most 80 characters.
class LineShaper {
 public:
  /// Returns the output lines that the text finished.
  int put(std::string_view text) {
    int lines = 0;
    for (const char c : text) {
      if (c == '\n') {
        end_line();
        ++lines;
      } else if (c == '\r') {
        continue;
      } else if (c == '\t') {
        const size_t next = (line_.size() / 8 + 1) * 8;
        if (next >= output_width) {
          end_line();
          ++lines;
        } else {
          line_.append(next - line_.size(), ' ');
        }
      } else {
        // A full line goes on in the next one only when more of it comes: a line of exactly the width
        // is one output line.
        if (line_.size() >= output_width) {
          end_line();
          ++lines;
        }
        line_ += c;
      }
    }
    return lines;
  }
  void finish() {
    if (!line_.empty()) end_line();
  }

 private:
  void end_line() {
    line_ += '\n';
    out_put_string(line_);
    line_.clear();
  }
  std::string line_;
};

/// The station names of "R:" lines, condensed into one path line.
class PathLine {
 public:
  bool take(std::string_view line) {
    if (!line.starts_with("R:")) return false;
    const size_t at = line.find('@');
    if (at == line.npos) return false;
    size_t start = at + 1;
    if (start < line.size() && line[start] == ':') ++start;
    size_t end = start;
    while (end < line.size() && (is_letter(line[end]) || is_digit(line[end]))) ++end;
    const std::string name(line.substr(start, end - start));
    if (text_.empty()) {
      text_ = "Path: " + name;
      column_ = text_.size();
      return true;
    }
    if (column_ + 1 + name.size() > path_width) {
      text_ += "\n      ";
      column_ = 6;
    }
    text_ += "!" + name;
    column_ += 1 + name.size();
    return true;
  }
  /// The path's lines, ended.
  std::string end() const { return text_.empty() ? std::string() : text_ + "\n"; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
  size_t column_ = 0;
};

bool header_shown_by_read(int kind) {
  return kind == header_from || kind == header_to || kind == header_date || kind == header_subject ||
         kind == header_cc || kind == header_apparently_to;
}

/// Shows text a page at a time when `page` is above 0, asking between pages; Q or a lost connection
/// stops it.
class Pager {
 public:
  explicit Pager(int page) : page_(page) {}
  void show(std::string_view text) {
    if (quit_) return;
    shown_ += shaper_.put(text);
    if (page_ <= 0 || shown_ < page_) return;
    shaper_.finish();
    const int key = mbox_prompt_key("SPACE for next page, Q to quit ", false);
    if (key == -1 || key == 'q' || key == 'Q') quit_ = true;
    shown_ = (key == '\r' || key == '\n') ? page_ - 1 : 0;
  }
  bool quit() const { return quit_; }
  void finish() { shaper_.finish(); }

 private:
  LineShaper shaper_;
  int page_;
  int shown_ = 0;
  bool quit_ = false;
};

/// Shows message `n`, a page at a time when `page` is above 0.
void show_message(mbox_session& record, int n, bool verbose, int page) {
  std::vector<bool> starts;
  const std::vector<std::string> pieces = message_pieces(record, n, &starts);
  Pager pager(page);
  const auto show = [&](std::string_view text) { pager.show(text); };
  enum { header, path, body } part = header;
  bool header_line_shown = false;
  PathLine route;
  for (size_t i = 0; i < pieces.size() && !pager.quit(); ++i) {
    const std::string& piece = pieces[i];
    if (verbose) {
      show(piece);
      continue;
    }
    if (part == header) {
      if (starts[i] && is_end_of_header(piece)) {
        part = path;
        continue;
      }
      if (starts[i] && piece[0] != ' ' && piece[0] != '\t')
        header_line_shown = header_shown_by_read(mail_header_kind(piece));
      if (header_line_shown) show(piece);
      continue;
    }
    if (part == path) {
      if (starts[i] && route.take(strip_newline(piece))) continue;
      show(route.end().empty() ? "\n" : route.end());
      part = body;
    }
    show(piece);
  }
  if (!pager.quit() && part == path) show(route.end().empty() ? "\n" : route.end());
  pager.finish();
}

int read_message(mbox_session& record, int n, bool verbose) {
  record.current_message = static_cast<uint16_t>(n);
  message_list_entry& entry = record.message_list[n];
  out_printf("Msg #%d%s\n", n, (entry.flags & message_killed) ? " [Deleted]" : "");
  if (!(entry.flags & message_read)) {
    entry.flags |= message_read;
    record.modified = 1;
    if (record.unread_count) --record.unread_count;
  }
  int page = 0;
  if (mbox_more && record.kind == mbox_kind_telnet) page = pc::screen_size().rows - 5;
  show_message(record, n, verbose, page);
  return 0;
}

}  // namespace

int area_read_command(Args argv, mbox_session* record) {
  if (guest_outside_public(*record)) return area_refused;
  if (!record->area_copy) {
    out_put_string("No messages\n");
    return 0;
  }
  const bool verbose = argv[0] == "v";
  for (size_t i = 1; i < argv.size(); ++i) {
    const int n = string_to_long(argv[i]);
    if (n < 1 || n > record->message_count) {
      out_printf("Invalid Msg# %d\n", n);
      return 0;
    }
    read_message(*record, n, verbose);
  }
  return 0;
}

int mbox_read_next_command(Args, mbox_session* record) {
  if (!record->area_copy) return 0;
  if (guest_outside_public(*record)) return area_refused;
  int n = record->current_message;
  if (n >= 1 && n <= record->message_count && (record->message_list[n].flags & message_read) &&
      !(n == 1 && !record->read_started)) {
    if (n >= record->message_count) {
      out_put_string("Last message\n");
      return 0;
    }
    ++n;
  }
  if (n < 1 || n > record->message_count) return 0;
  read_message(*record, n, false);
  record->read_started = 1;
  return 0;
}

}  // namespace mirt
