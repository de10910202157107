// The area component: loading an area into its working copy, picking up changes of the area file
// and rewriting it when the user leaves. All three hold the area's lock file, and a rewrite picks up
// growth and writes under the one lock it took.

#include "mirt/services/areas/areas.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/users/users.h"

namespace mirt {
namespace {

constexpr size_t piece_size = 255;
constexpr int lock_tries = 10;
constexpr uint32_t lock_pause_ms = 1000;

/// Serialises the area changes of all mailbox processes.
int16_t mailbox_area_lock = 0;

/// A holder that could not wait for the lock has not taken it, and so gives nothing back.
struct AreaLockHolder {
  AreaLockHolder() : taken(resource_lock(mailbox_area_lock, true) == 0) {}
  ~AreaLockHolder() {
    if (taken) resource_unlock(mailbox_area_lock);
  }
  bool taken;
  AreaLockHolder(const AreaLockHolder&) = delete;
  AreaLockHolder& operator=(const AreaLockHolder&) = delete;
};

bool is_forwarding(const mbox_session& record) {
  return record.state == mbox_state::forward || record.state == mbox_state::revfwd;
}

/// A complaint of the area routines: to the node log while the record forwards, else to the user.
void area_report(const mbox_session& record, const std::string& text) {
  if (is_forwarding(record)) {
    std::string line = text;
    if (line.ends_with('\n')) line.pop_back();
    log_event(record.socket, "%s", line.c_str());
  } else {
    out_put_string(text);
  }
}

std::string area_path(const mbox_session& record) { return mail_file_name(record.area); }

bool is_own_area(const mbox_session& record) { return equal_nocase(record.area, record.name); }

int64_t file_length(const std::string& path) {
  const auto info = pc::file_info(path);
  return info ? info->size : -1;
}

bool is_empty_line(std::string_view piece) { return piece == "\n" || piece == "\r\n"; }

void drop_copy(mbox_session& record) {
  record.area_copy = {};
  record.message_count = 0;
  record.unread_count = 0;
  record.current_message = 0;
  record.modified = 0;
  record.area_size = 0;
}

/// The area's lock file, tried and asked for: empty when the user aborts (the working copy is then
/// closed). A forwarding record or scan, a peer that sent an identifier, or a partner mailbox that has
/// yet to send one, is never asked: no mailbox answers the question.
MailLock area_lock_wait(mbox_session& record) {
  for (;;) {
    MailLock lock = lock_file_retry(node_path(NodePath::mail_spool), record.area, lock_tries, lock_pause_ms);
    if (lock) return lock;
    int key = -1;
    const bool asks = !is_forwarding(record) && record.state != mbox_state::trying &&
                      !(record.sid_flags & sid_mailbox) && !is_partner(record.name);
    if (asks && proc_may_block()) key = mbox_prompt_key("Mail file is busy, Abort or Retry? ", true);
    if (key == -1 || key == 'A' || key == 'a') {
      drop_copy(record);
      return {};
    }
  }
}

/// The first piece of each message's "From " line in the working copy.
std::vector<std::string> separator_lines(mbox_session& record) {
  std::vector<std::string> lines(record.message_count + 1);
  for (int n = 1; n <= record.message_count; ++n) {
    record.area_copy.seek(record.message_list[n].offset);
    if (auto line = record.area_copy.read_line(piece_size)) lines[n] = std::move(*line);
  }
  return lines;
}

/// The marks of the working copy that a scan replaces, by the "From " line of each message.
struct OldMarks {
  std::vector<std::string> lines;
  std::vector<message_list_entry> list;
  uint16_t current = 0;
};

OldMarks old_marks(mbox_session& record, bool carry) {
  if (!carry || !record.area_copy) return {};
  return {separator_lines(record), record.message_list, record.current_message};
}

/// The working copy that a scan makes: its messages, their entries and their "From " lines.
struct NewCopy {
  pc::File copy;
  std::vector<message_list_entry> list;
  std::vector<std::string> lines = std::vector<std::string>(1);
  size_t count = 0;
};

void report_copy_failure(const mbox_session& record) {
  area_report(record, strprintf("tmp file: %s\n", std::strerror(errno)));
}

/// Copies the messages of the area file into the new copy, without their "Status: " lines, whose
/// read marks go into the entries. False after the reason.
bool copy_messages(mbox_session& record, pc::File& in, NewCopy& made) {
  const size_t room = made.list.size() - 1;
  bool at_line_start = true;
  bool in_header = false;
  while (auto piece = in.read_line(piece_size)) {
    const bool line_start = at_line_start;
    at_line_start = piece->ends_with('\n');
    if (line_start && is_separator_line(*piece)) {
      if (made.count == room) {
        area_report(record,
                    (record.sid_flags & sid_mailbox) ? "*** NO\n" : "Mailarea full - pse mail to sysop\n");
        return false;
      }
      ++made.count;
      made.list[made.count].offset = static_cast<uint32_t>(made.copy.tell());
      made.lines.push_back(*piece);
      in_header = true;
    } else if (made.count == 0) {
      continue;  // before the first message
    } else if (in_header && line_start && piece->starts_with("Status: ")) {
      if (piece->size() > 8 && (*piece)[8] == 'R') made.list[made.count].flags |= message_read;
      continue;
    } else if (in_header && line_start && is_empty_line(*piece)) {
      in_header = false;
    } else if (!in_header) {
      proc_yield();
    }
    if (!made.copy.write(*piece)) {
      report_copy_failure(record);
      return false;
    }
    made.list[made.count].size += static_cast<uint32_t>(piece->size());
  }
  if (!made.copy.flush()) {
    report_copy_failure(record);
    return false;
  }
  return !in.failed();
}

/// Gives each new message the marks of the old one with the same "From " line, in order among equal
/// lines: the new number of the old current message, or 0.
uint16_t carry_marks(const OldMarks& old, NewCopy& made) {
  if (old.lines.empty()) return 0;
  std::map<std::string, std::vector<int>> old_by_line;
  for (size_t n = 1; n < old.lines.size(); ++n) old_by_line[old.lines[n]].push_back(static_cast<int>(n));
  std::map<std::string, size_t> used;
  uint16_t current = 0;
  for (size_t n = 1; n <= made.count; ++n) {
    const auto found = old_by_line.find(made.lines[n]);
    if (found == old_by_line.end()) continue;
    size_t& next = used[made.lines[n]];
    if (next >= found->second.size()) continue;
    const int was = found->second[next++];
    made.list[n].flags |= old.list[was].flags;
    if (was == old.current) current = static_cast<uint16_t>(n);
  }
  return current;
}

/// The new copy becomes the record's, with its counts; the current message stays where it was, else
/// it is the first unread one.
void take_new_copy(mbox_session& record, NewCopy&& made, uint16_t current) {
  record.message_list = std::move(made.list);
  record.area_copy = std::move(made.copy);
  record.message_count = static_cast<uint16_t>(made.count);
  record.unread_count = 0;
  uint16_t first_unread = 0;
  for (size_t n = 1; n <= made.count; ++n) {
    if (record.message_list[n].flags & message_read) continue;
    ++record.unread_count;
    if (!first_unread) first_unread = static_cast<uint16_t>(n);
  }
  if (!current) current = first_unread ? first_unread : (made.count ? 1 : 0);
  record.current_message = current;
}

/// Makes a working copy of the area file, with its message list. The marks of the old list are
/// carried over to the messages with the same "From " line, in order among equal lines; so is the
/// current message. The list grows when the setting has grown. 0, or -1 after the reason.
int area_scan(mbox_session& record, pc::File& in, bool carry) {
  const OldMarks old = old_marks(record, carry);
  const size_t wanted = static_cast<size_t>(mbox_max_messages) + 1;
  if (record.message_list.size() < wanted) record.message_list.resize(wanted);
  NewCopy made;
  made.list.resize(record.message_list.size());
  made.copy = pc::open_temporary(node_path(NodePath::mail_spool), true);
  if (!made.copy) {
    report_copy_failure(record);
    return -1;
  }
  if (!copy_messages(record, in, made)) return -1;
  const uint16_t current = carry_marks(old, made);
  take_new_copy(record, std::move(made), current);
  return 0;
}

/// With the lock held: scans the area file into a new working copy, carrying the marks of the old one
/// over when asked. 0; -1 when the file is missing; -2 when the scan failed (the copy is gone then).
int scan_area_file(mbox_session& record, bool carry) {
  pc::File in = pc::open(area_path(record), "r");
  if (!in) return -1;
  if (area_scan(record, in, carry) != 0) {
    drop_copy(record);
    return -2;
  }
  record.area_size = static_cast<int32_t>(in.tell());
  if (is_own_area(record)) record.own_mail_size = record.area_size;
  return 0;
}

/// With the lock held: a working copy of an area that has none, with a fresh message list. A missing
/// file is an empty area. 0, or -1 when the scan failed.
int area_load(mbox_session& record) {
  record.current_message = 0;
  record.message_count = 0;
  record.unread_count = 0;
  record.modified = 0;
  record.read_started = 0;
  record.message_list.assign(static_cast<size_t>(mbox_max_messages) + 1, {});
  const int result = scan_area_file(record, false);
  if (result == -1) drop_copy(record);
  return result == -2 ? -1 : 0;
}

/// With the lock held: makes the working copy agree with the area file. 0, or -1 (the copy and the
/// session's marks are gone then).
int area_sync(mbox_session& record) {
  if (!record.area_copy) return area_load(record);
  switch (scan_area_file(record, true)) {
    case -1:
      // The file is gone: so are its messages.
      drop_copy(record);
      return 0;
    case -2: area_report(record, "Error writing mail file\n"); return -1;
    default: return 0;
  }
}

/// The bytes of message `n` of the working copy, piece by piece, with whether each starts a line.
template <typename Piece>
bool for_each_piece(mbox_session& record, int n, Piece&& piece_of) {
  const message_list_entry& entry = record.message_list[n];
  if (!record.area_copy.seek(entry.offset)) return false;
  uint32_t left = entry.size;
  bool line_start = true;
  while (left > 0) {
    auto piece = record.area_copy.read_line(std::min<size_t>(piece_size, left));
    if (!piece || piece->empty()) return false;
    left -= static_cast<uint32_t>(piece->size());
    if (!piece_of(*piece, line_start)) return true;
    line_start = piece->ends_with('\n');
  }
  return true;
}

/// How leaving an area writes its file back. In a public area a user without the sysop's rights
/// neither kills nor marks as read: the file is only written for the forwarded marks, and then with
/// every message.
struct RewriteRule {
  bool is_public;
  bool keep_kills;
  bool needed;
};

RewriteRule rewrite_rule(const mbox_session& record) {
  const bool is_public = is_public_area(record.area);
  const bool keep_kills =
      !is_public || (record.permissions & permit_sysop) || (record.permissions & permit_kill_any);
  bool forwarded = false;
  for (int n = 1; n <= record.message_count; ++n)
    forwarded = forwarded || (record.message_list[n].flags & message_forwarded);
  return {is_public, keep_kills, keep_kills || forwarded};
}

bool is_written(const mbox_session& record, const RewriteRule& rule, int n) {
  return !rule.keep_kills || !(record.message_list[n].flags & message_killed);
}

/// Message `n` of the working copy to the file, with its marks as header lines before the empty line
/// that ends its header. False when the copy could not be read or the file failed.
bool write_message(mbox_session& record, const RewriteRule& rule, int n, pc::File& out) {
  const uint16_t flags = record.message_list[n].flags;
  bool in_header = true;
  const auto marks = [&] {
    if (flags & message_forwarded) out.printf("%s%s\n", "X-Forwarded-To: ", record.name.c_str());
    if ((flags & message_read) && !rule.is_public) out.printf("%sR\n", "Status: ");
  };
  const bool read = for_each_piece(record, n, [&](const std::string& piece, bool line_start) {
    if (in_header && line_start && is_empty_line(piece)) {
      marks();
      in_header = false;
    }
    out.write(piece);
    return true;
  });
  if (!read) return false;
  if (in_header) {
    // A header that never ended: close it after the marks.
    marks();
    out.put('\n');
  }
  return !out.failed();
}

/// Writes the area file anew from the working copy, or removes it when no message is left. The new
/// text replaces the old only once it is whole.
bool rewrite_area_file(mbox_session& record, const RewriteRule& rule, const std::string& path) {
  bool any = false;
  for (int n = 1; n <= record.message_count; ++n) any = any || is_written(record, rule, n);
  if (!any) return pc::remove_file(path) || !pc::file_info(path);
  return rewrite_mail_file(path, [&](pc::File& out) {
    for (int n = 1; n <= record.message_count; ++n) {
      if (!is_written(record, rule, n)) continue;
      if (!write_message(record, rule, n, out)) return false;
      proc_yield();
    }
    return out.commit();
  });
}

}  // namespace

bool is_public_area(std::string_view name) {
  pc::File file = pc::open(node_path(NodePath::areas), "r");
  if (!file) return false;
  bool line_start = true;
  while (auto piece = file.read_line(piece_size)) {
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (!start) continue;
    std::string_view text = *piece;
    size_t i = 0;
    while (i < text.size() && !(is_letter(text[i]) || is_digit(text[i]))) ++i;
    size_t end = i;
    while (end < text.size() && (is_letter(text[end]) || is_digit(text[end]))) ++end;
    if (end > i && equal_nocase(text.substr(i, end - i), name)) return true;
  }
  return false;
}

int area_rescan(mbox_session& record) {
  if (record.area.empty()) return 0;
  int64_t length = file_length(area_path(record));
  if (length == -1 && !record.area_copy) length = 0;
  if (length == record.area_size) return 0;
  const MailLock lock = area_lock_wait(record);
  if (!lock) return 1;
  area_sync(record);
  return 0;
}

int mail_area_update(mbox_session& record) {
  if (!record.area_copy) return 0;
  if (!record.modified) {
    drop_copy(record);
    return 0;
  }
  const RewriteRule rule = rewrite_rule(record);
  if (!rule.needed) {
    drop_copy(record);
    return 0;
  }
  const MailLock lock = area_lock_wait(record);
  if (!lock) return -1;
  // Whatever arrived meanwhile goes into the copy, under this same lock.
  if (area_sync(record) != 0 || !record.area_copy) {
    drop_copy(record);
    return -1;
  }
  const std::string path = area_path(record);
  if (!rewrite_area_file(record, rule, path)) {
    area_report(record, "Error writing mail file\n");
    drop_copy(record);
    return -1;
  }
  if (is_own_area(record)) {
    const int64_t length = file_length(path);
    record.own_mail_size = static_cast<int32_t>(length < 0 ? 0 : length);
  }
  drop_copy(record);
  return 0;
}

void mbox_change_area(mbox_session& record, std::string_view name) {
  const AreaLockHolder holder;
  mail_area_update(record);
  record.current_message = 0;
  record.message_count = 0;
  record.unread_count = 0;
  record.area.assign(name);
  for (char& c : record.area)
    if (c == '\\') c = '/';
  const size_t cut = record.area.find_first_of(" -/.:");
  record.area_label = to_upper(record.area.substr(0, cut));
  record.area_size = 0;
  area_rescan(record);
}

int32_t own_mail_growth(mbox_session& record) {
  const int64_t length = file_length(mail_file_name(record.name));
  const int32_t growth = static_cast<int32_t>(length) - record.own_mail_size;
  record.own_mail_size = static_cast<int32_t>(length);
  return growth;
}

int area_copy_message(mbox_session& record, int n, pc::File& stream, bool skip_header) {
  if (!record.area_copy || n < 1 || n > record.message_count) {
    area_report(record, "No messages\n");
    return -1;
  }
  bool in_header = skip_header;
  const bool read = for_each_piece(record, n, [&](const std::string& piece, bool line_start) {
    if (in_header) {
      if (line_start && is_empty_line(piece)) in_header = false;
      return true;
    }
    return stream.write(piece);
  });
  if (!read || stream.failed()) {
    area_report(record, "Error writing mail file\n");
    return -1;
  }
  return 0;
}

}  // namespace mirt
