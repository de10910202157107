// The user commands of the message areas: area, list, read, v, kill and the empty line, and the
// preparation of a reply.

#include <algorithm>
#include <string>

#include "mirt/kernel/core/text.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/users/users.h"
#include "platform/screen.h"

namespace mirt {
namespace {

constexpr size_t output_width = 80;
constexpr size_t path_width = 77;

const char* plural(int count) { return count == 1 ? "" : "s"; }

std::string shown_name(std::string_view area) {
  std::string text(area);
  std::replace(text.begin(), text.end(), '/', '.');
  return text;
}

/// What a command gives when the user may not use it here; the command loop says "Permission denied".
constexpr int refused = -3;

/// A guest reads no area but a public one, not even the mail of the name that it gave.
bool guest_outside_public(const mbox_session& record) {
  return record.guest != guest_none && !is_public_area(record.area);
}

/// An area name that stays inside the mail directory.
bool is_plain_area_name(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("/\\:") == name.npos;
}

/// The lines of message `n` in the working copy, each with its line end, a cut piece without.
std::vector<std::string> message_pieces(mbox_session& record, int n, std::vector<bool>* starts = nullptr) {
  std::vector<std::string> pieces;
  const message_list_entry& entry = record.message_list[n];
  if (!record.area_copy.seek(entry.offset)) return pieces;
  uint32_t left = entry.size;
  bool line_start = true;
  while (left > 0) {
    auto piece = record.area_copy.read_line(std::min<size_t>(255, left));
    if (!piece || piece->empty()) break;
    left -= static_cast<uint32_t>(piece->size());
    if (starts) starts->push_back(line_start);
    line_start = piece->ends_with('\n');
    pieces.push_back(std::move(*piece));
  }
  return pieces;
}

bool is_end_of_header(std::string_view piece) { return piece == "\n" || piece == "\r\n"; }

/// The header lines of message `n`, up to its empty line.
std::vector<std::string> header_lines(mbox_session& record, int n) {
  std::vector<bool> starts;
  std::vector<std::string> pieces = message_pieces(record, n, &starts);
  std::vector<std::string> lines;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (starts[i] && is_end_of_header(pieces[i])) break;
    if (starts[i] || lines.empty()) {
      lines.push_back(pieces[i]);
    } else {
      lines.back() += pieces[i];
    }
  }
  return lines;
}

void report_area(const mbox_session& record) {
  out_printf("Area %s: %d message%s\n", shown_name(record.area).c_str(), record.message_count,
             plural(record.message_count));
}

/// The "Date: " text as `list` shows it, in 12 characters.
std::string list_date(std::string_view line) {
  std::string_view text = line.substr(std::min(line.size(), std::string_view("Date: ").size()));
  if (const size_t comma = line.find(','); comma != line.npos) text = line.substr(comma + 1);
  text = skip_white(text);
  text = strip_newline(text);
  if (text.size() <= 16) return {};
  std::string date;
  size_t i = 0;
  const int day = string_to_long(text);
  if (day > 9 || text[0] == '0') {
    date += text.substr(0, 2);
    i = 2;
  } else {
    date += ' ';
    date += text[0];
    i = 1;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  date += ' ';
  date += text.substr(i, 3);
  i += 3;
  while (i < text.size() && text[i] == ' ') ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  date += text.substr(std::min(i, text.size()), 6);
  return date;
}

void list_message(mbox_session& record, int n, char type_letter) {
  std::string from;
  std::string date;
  std::string subject;
  char message_type = ' ';
  for (const std::string& raw : header_lines(record, n)) {
    const std::string_view line = strip_newline(raw);
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    switch (mail_header_kind(line)) {
      case header_from:
        if (auto address = extract_address(line, false)) from = address->substr(0, 30);
        break;
      case header_date: date = list_date(line); break;
      case header_subject: subject = std::string(line.substr(9, 34)); break;
      case header_bbs_type:
        if (line.size() > 16) message_type = line[16];
        break;
      default: break;
    }
  }
  if (type_letter != ' ' && type_letter != 'L' && type_letter != message_type) return;
  const message_list_entry& entry = record.message_list[n];
  out_printf("%c%c%c%3d %-27.27s %-12.12s %6ld %.23s\n", n == record.current_message ? '>' : ' ',
             (entry.flags & message_killed) ? 'D' : ' ', (entry.flags & message_read) ? 'Y' : 'N', n,
             from.c_str(), date.c_str(), static_cast<long>(entry.size), subject.c_str());
}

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

/// Shows message `n`: 0, or -1 when the user lost the connection.
void show_message(mbox_session& record, int n, bool verbose, int page) {
  std::vector<bool> starts;
  const std::vector<std::string> pieces = message_pieces(record, n, &starts);
  LineShaper shaper;
  int shown = 0;
  bool quit = false;
  const auto show = [&](std::string_view text) {
    if (quit) return;
    shown += shaper.put(text);
    if (page <= 0 || shown < page) return;
    shaper.finish();
    const int key = mbox_prompt_key("SPACE for next page, Q to quit ", false);
    if (key == -1 || key == 'q' || key == 'Q') quit = true;
    shown = (key == '\r' || key == '\n') ? page - 1 : 0;
  };
  enum { header, path, body } part = header;
  bool header_line_shown = false;
  PathLine route;
  for (size_t i = 0; i < pieces.size() && !quit; ++i) {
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
  if (!quit && part == path) show(route.end().empty() ? "\n" : route.end());
  shaper.finish();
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

int mbox_area_command(Args argv, mbox_session* record) {
  if (argv.size() < 2) {
    out_printf("Current area: %s\nAvailable areas:\n", shown_name(record->area).c_str());
    out_printf("%-15s  Your private mail area\n", record->name.c_str());
    if (pc::File file = pc::open(node_path(NodePath::areas), "r")) {
      while (auto piece = file.read_line(255)) out_put_string(*piece);
      out_put_string("\n");
    }
    return 0;
  }
  const std::string& name = argv[1];
  const bool sysop = record->permissions & permit_sysop;
  if (sysop || (name == record->name && is_plain_area_name(name))) {
    mbox_change_area(*record, name);
    if (equal_nocase(record->area, record->name)) {
      if (record->message_count) {
        out_printf("You have %d message%s", record->message_count, plural(record->message_count));
        if (record->unread_count) out_printf(" - %d new", record->unread_count);
        out_put_string("\n\n");
      } else {
        record->area_label.clear();
      }
    } else {
      report_area(*record);
    }
    return 0;
  }
  if (!is_public_area(name)) {
    out_printf("No such area: %s\n", name.c_str());
    return 0;
  }
  mbox_change_area(*record, name);
  if (!record->message_count) {
    out_put_string("No messages\n");
  } else {
    report_area(*record);
  }
  return 0;
}

int area_list_command(Args argv, mbox_session* record) {
  const bool is_public = is_public_area(record->area);
  if (record->guest != guest_none && !is_public) return refused;
  out_printf("Area %s: ", shown_name(record->area).c_str());
  const int count = record->area_copy ? record->message_count : 0;
  if (!count) {
    out_put_string("No messages\n");
    return 0;
  }
  out_printf("%d message%s", count, plural(count));
  if (!is_public && record->unread_count) out_printf(" - %d new", record->unread_count);
  out_put_string("\n");
  int start;
  int end;
  const char type_letter = record->type_letter;
  if (type_letter == 'L') {
    const int last = argv.size() > 1 ? string_to_long(argv[1]) : 1;
    start = count - last + 1;
    end = count;
  } else {
    start = argv.size() > 1 ? string_to_long(argv[1]) : 1;
    end = argv.size() > 2 ? string_to_long(argv[2]) : count;
  }
  end = std::min(end, count);
  start = std::max(start, 1);
  if (start > end) {
    if (start <= count) list_message(*record, start, type_letter);
    return 0;
  }
  for (int n = start; n <= end; ++n) list_message(*record, n, type_letter);
  return 0;
}

int area_read_command(Args argv, mbox_session* record) {
  if (guest_outside_public(*record)) return refused;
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

int area_kill_command(Args argv, mbox_session* record) {
  if (guest_outside_public(*record)) return refused;
  if (!record->area_copy || record->guest == guest_bbs) {
    out_put_string("No messages\n");
    return 0;
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    const int n = string_to_long(argv[i]);
    if (n < 1 || n > record->message_count) {
      out_printf("Invalid Msg# %d\n", n);
      continue;
    }
    if (!(record->permissions & permit_kill_any) && !equal_nocase(record->area, record->name)) return refused;
    record->message_list[n].flags |= message_killed;
    out_printf("Msg# %d killed\n", n);
    record->modified = 1;
  }
  return 0;
}

int mbox_read_next_command(Args, mbox_session* record) {
  if (!record->area_copy) return 0;
  if (guest_outside_public(*record)) return refused;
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

int reply_setup(Args argv, mbox_session& record, recipient_node*& cc, std::string& reply_text) {
  record.to.clear();
  record.from.clear();
  record.bulletin_id.clear();
  record.typed_to.clear();
  const bool peer = record.sid_flags & sid_mailbox;
  if (!record.area_copy) {
    out_put_string(peer ? "*** NO\n" : "No messages\n");
    return -1;
  }
  int n = record.current_message;
  if (argv.size() > 1) {
    const std::string& word = argv[1];
    if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return is_digit(c); })) {
      out_put_string(peer ? "*** NO\n" : "Syntax error: SR <msg_number>\n");
      return -1;
    }
    n = string_to_long(word);
  }
  if (n < 1 || n > record.message_count) {
    out_printf(peer ? "*** NO\n" : "Invalid Msg# %d\n", n);
    return -1;
  }
  record.current_message = static_cast<uint16_t>(n);
  std::string subject;
  std::string date;
  std::string message_id;
  int kind = -1;
  for (const std::string& raw : header_lines(record, n)) {
    const std::string line(strip_newline(raw).substr(0, 126));
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) kind = mail_header_kind(line);
    switch (kind) {
      case header_from:
        if (!continuation && record.to.empty())
          if (auto address = extract_address(line, false)) record.to = *address;
        break;
      case header_reply_to:
        if (!continuation)
          if (auto address = extract_address(line, false)) record.to = *address;
        break;
      case header_to:
      case header_cc:
      case header_apparently_to: {
        std::string_view rest = line;
        if (!continuation) rest.remove_prefix(std::min(rest.size(), rest.find(':') + 1));
        size_t start = 0;
        while (start <= rest.size()) {
          size_t comma = rest.find(',', start);
          if (comma == rest.npos) comma = rest.size();
          if (auto address = extract_address(rest.substr(start, comma - start), true))
            add_recipient(cc, *address, recipient_done);
          start = comma + 1;
        }
        break;
      }
      case header_date:
        if (!continuation) date = line.substr(6);
        break;
      case header_message_id:
        if (!continuation) message_id = line.substr(12);
        break;
      case header_subject:
        if (continuation) break;
        subject = line.substr(9);
        if (subject.size() >= 3 && equal_nocase(std::string_view(subject).substr(0, 3), "Re:") &&
            line.size() >= 12) {
        } else {
          subject = "Re: " + subject;
        }
        break;
      default: break;
    }
  }
  reply_text.clear();
  if (!date.empty() || !message_id.empty()) {
    reply_text = "In-Reply-To: your message ";
    if (!date.empty()) reply_text += strprintf("of %s.\n", date.c_str());
    if (!date.empty() && !message_id.empty()) reply_text += std::string(13, ' ');
    if (!message_id.empty()) reply_text += strprintf("%s\n", message_id.c_str());
    reply_text = reply_text.substr(0, 255);
  }
  record.line = subject;
  return 0;
}

}  // namespace mirt
