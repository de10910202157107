#include "zorv/services/mailbox/current_area.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/rewrite.h"

namespace zorv {
namespace {

constexpr Retry area_retry{.tries = 10, .pause_ms = 1000};
constexpr const char* busy_question = "Mail file is busy. Retry? (y/n)";

void reset_area(CurrentArea& area) {
  area.messages = {};
  area.size = 0;
  area.index_stamp = 0;
  area.current = 0;
  area.new_count = 0;
  area.changed = false;
}

/// A BBS whose marks were lost must not be remembered as having seen the messages.
void clear_bbs_last_read(mbox_session& session) {
  if (session.flags.bbs) session.area.last_read = session.area.highest_seen = 0;
}

/// Without the lock the area is left empty. That goes too for one whose directory does not exist yet.
AreaLock lock_area_retry(mbox_session& session) {
  for (;;) {
    AreaLock lock = lock_area(session.area.name, area_retry);
    if (lock) return lock;
    const bool may_ask = lock.busy() && proc_may_block() && !session.is_forwarding();
    if (!may_ask || !confirm(session, busy_question, busy_question, true)) {
      reset_area(session.area);
      return {};
    }
  }
}

void log_open_failure(const mbox_session& session, int error, const std::string& path) {
  log_event(session.socket, "user %s: error %d opening %s\n", session.name.c_str(), error, path.c_str());
}

int64_t index_stamp(const AreaLock& lock) {
  const auto index = pc::file_info(lock.path("ind"));
  return index ? index->modified_ns : 0;
}

/// The size alone would miss a rewrite that a delivery of the same length has followed.
bool list_is_current(const CurrentArea& area, const AreaLock& lock) {
  const auto text = pc::file_info(lock.path("txt"));
  return (text ? text->size : 0) == area.size && index_stamp(lock) == area.index_stamp;
}

/// Stops at a damaged record.
std::vector<message_list_entry> read_message_list(IndexReader& index) {
  std::vector<message_list_entry> messages;
  messages.reserve(index.header().count);
  while (const auto record = index.next()) {
    const auto marks = static_cast<uint16_t>(record->status & (status_read | status_held));
    messages.push_back({record->offset, record->size, marks, record->number});
    proc_yield();
  }
  return messages;
}

/// Others may have dropped messages, so marks follow the number, and the order among equal numbers.
/// Returns the new position of the current message, or 0.
int carry_marks(CurrentArea& old, std::vector<message_list_entry>& messages) {
  std::multimap<uint32_t, int> positions;
  for (int n = 1; n <= old.count(); ++n) positions.emplace(old.message(n).number, n);

  int current = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto match = positions.lower_bound(messages[i].number);
    if (match == positions.end() || match->first != messages[i].number) continue;
    messages[i].status |= old.message(match->second).status;
    if (match->second == old.current) current = static_cast<int>(i) + 1;
    positions.erase(match);
  }
  return current;
}

void adopt_list(CurrentArea& area, std::vector<message_list_entry> messages) {
  area.current = carry_marks(area, messages);
  area.messages = std::move(messages);
  area.size = 0;
  area.new_count = 0;
  for (int n = 1; n <= area.count(); ++n) {
    message_list_entry& entry = area.message(n);
    area.size += entry.size;
    if (area.kind == AreaKind::public_area && entry.number <= area.last_read)
      entry.status |= message_mark::read;
    if (entry.has(message_mark::read)) continue;
    ++area.new_count;
    if (area.current == 0) area.current = n;
  }
  if (area.kind == AreaKind::own) area.own_count = area.count();
}

/// False when the index could not be read to its end.
bool load_message_list(mbox_session& session, const AreaLock& lock) {
  CurrentArea& area = session.area;
  IndexReader index(lock.name);
  const int error = errno;
  if (!index.exists() && pc::file_info(lock.path("txt"))) {
    log_open_failure(session, error, lock.path("ind"));
    return false;
  }

  adopt_list(area, read_message_list(index));
  area.index_stamp = index_stamp(lock);
  if (!index.exists()) return true;
  area.current = std::max(area.current, 1);
  if (!index) return false;
  if (area.count() == index.header().count) return true;
  log_event(-1, "readnotes: index for %s is damaged (#%d)", area.name.c_str(), area.count() + 1);
  return false;
}

MessageEdit edit_for(const mbox_session& session, const message_list_entry& entry) {
  return {.drop = entry.has(message_mark::killed),
          .mark_read = session.area.kind == AreaKind::own && entry.has(message_mark::read),
          .forwarded_to = entry.has(message_mark::forwarded) ? session.name : ""};
}

void report_rewrite_failure(const mbox_session& session, const RewriteResult& result) {
  switch (result.error) {
    case RewriteError::cannot_open: log_open_failure(session, result.error_number, result.path); break;
    case RewriteError::index_unreadable:
    case RewriteError::out_of_step:
    case RewriteError::no_separator:
      sock_printf(command_session().output, "\n\a\a Warning: Index not in sync! Run 'index %s' asap!\n",
                  session.area.name.c_str());
      break;
    default: break;
  }
}

bool write_marks(mbox_session& session, AreaLock lock) {
  CurrentArea& area = session.area;
  sync_index(lock);
  load_message_list(session, lock);
  if (area.messages.empty()) return true;  // someone else has emptied it

  const RewriteResult result = rewrite_area(lock, [&](int n, const index_record& record) {
    const bool listed = area.holds(n) && area.message(n).number == record.number;
    return listed ? edit_for(session, area.message(n)) : MessageEdit{};
  });
  lock = {};
  if (!result) {
    report_rewrite_failure(session, result);
    return false;
  }
  if (area.kind == AreaKind::own) area.own_count = result.kept;
  return true;
}

AreaKind kind_of_area(const mbox_session& session, std::string_view name) {
  if (is_public_area(name)) return AreaKind::public_area;
  return name == session.name ? AreaKind::own : AreaKind::other_user;
}

bool has_last_read_mark(const mbox_session& session) {
  const CurrentArea& area = session.area;
  return session.flags.bbs || (area.kind == AreaKind::public_area && area.name != "help") ||
         area.name.starts_with("sys") || session.is_sysop() || session.has(privilege::no_last_read);
}

}  // namespace

void change_area(mbox_session& session, std::string_view name) {
  std::string dotted = to_dot_form(name.substr(0, longest_area_name));
  write_last_read(session);
  close_area(session);

  CurrentArea& area = session.area;
  area = {.name = std::move(dotted), .own_count = area.own_count};
  if (area.name.empty()) return;
  area.kind = kind_of_area(session, area.name);
  if (has_last_read_mark(session)) read_last_read(session);
  update_area(session);
}

void update_area(mbox_session& session) {
  CurrentArea& area = session.area;
  if (area.name.empty()) return;
  AreaLock lock = lock_area_retry(session);
  if (!lock) return;

  sync_index(lock);
  const bool refreshing = !area.messages.empty();
  const bool loaded = list_is_current(area, lock) || load_message_list(session, lock);
  if (area.kind == AreaKind::own) area.own_count = area.count();
  lock = {};
  if (!loaded && refreshing && !session.is_forwarding()) out_printf("Error updating mail file\n");
}

bool close_area(mbox_session& session) {
  CurrentArea& area = session.area;
  if (area.messages.empty()) return true;

  const bool changed = area.changed;
  AreaLock lock = lock_area_retry(session);
  const bool closed = lock && (!changed || write_marks(session, std::move(lock)));
  if (!closed || !changed) clear_bbs_last_read(session);
  reset_area(area);
  return closed;
}

int new_mail_count(const mbox_session& session) {
  return area_message_count(session.name) - session.area.own_count;
}

}  // namespace zorv
