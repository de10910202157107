#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A session's view of one message area: a list made from the index, with the marks that the user has
/// set. The marks reach the files when the area is left. No lock is held between calls.
namespace zorv {

struct mbox_session;

/// Bits of `message_list_entry::status`. `read` and `held` are the index's own.
namespace message_mark {
constexpr uint16_t killed = 0x1;
constexpr uint16_t read = 0x2;
constexpr uint16_t forwarded = 0x4;  ///< to the station whose name the session has
constexpr uint16_t held = 0x8;
}  // namespace message_mark

struct message_list_entry {
  uint32_t offset = 0;
  uint32_t size = 0;
  uint16_t status = 0;
  uint32_t number = 0;  ///< from the Received line; unlike its position, it survives a rewrite

  bool has(uint16_t mark) const { return status & mark; }
};

enum class AreaKind { other_user, own, public_area };

constexpr size_t longest_area_name = 64;

struct CurrentArea {
  std::string name;  ///< in dotted form; empty until an area is entered
  AreaKind kind = AreaKind::other_user;

  std::vector<message_list_entry> messages{};
  uint32_t size = 0;        ///< of the listed messages together
  int64_t index_stamp = 0;  ///< the time of the index that the list was made from
  int current = 0;
  int new_count = 0;
  bool changed = false;     ///< it has marks that must be written back
  bool reading_on = false;  ///< an empty line has read a message here

  bool keeps_mark = false;  ///< the user has a line in the area's file of last-read marks
  uint32_t last_read = 0;   ///< that line's message number when the area was entered
  uint32_t highest_seen = 0;

  int own_count = 0;  ///< messages in the user's own area, when that was last looked at

  /// Users count messages from 1.
  int count() const { return static_cast<int>(messages.size()); }
  bool holds(int n) const { return n >= 1 && n <= count(); }
  message_list_entry& message(int n) { return messages[static_cast<size_t>(n - 1)]; }
};

// These may wait, and may ask the user what to do about a busy area.

/// Leaves the current area, if any, and enters that one, unless the name is empty. No rights are checked.
void change_area(mbox_session& session, std::string_view name);

/// The same as the area command does it: then it says how many messages there are.
void enter_area(mbox_session& session, std::string_view name);

/// Brings the list up to date with the files. Marks stay on their messages, whose positions may change.
void update_area(mbox_session& session);

/// Writes the marks back and forgets the list; false when they were lost. Where `proc_may_block` is false
/// it tries the lock once and asks nothing.
bool close_area(mbox_session& session);

/// Above 0 when the user's own area has grown since it was last looked at. Never waits.
int new_mail_count(const mbox_session& session);

/// Loads the user's last-read mark, and shows the area's description to one who is new there. May wait.
void read_last_read(mbox_session& session);

/// Saves the mark, if it has risen. Never waits.
void write_last_read(mbox_session& session);

}  // namespace zorv
