// An area's "usr" file has a line for each user, with the highest message number that they have seen.

#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/current_area.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/store/area.h"

namespace zorv {
namespace {

/// A BBS keeps its marks apart from those of its operator, who has the same call.
std::string mark_key(const mbox_session& session) {
  return session.flags.bbs ? session.name + "_" : session.name;
}

std::optional<uint32_t> mark_in_line(std::string_view line, std::string_view key) {
  if (!equal_nocase(next_word(line), key)) return std::nullopt;
  return static_cast<uint32_t>(parse_decimal(skip_white(line)));
}

std::optional<uint32_t> find_mark(const std::string& path, std::string_view key) {
  pc::File marks = fopen_guarded(path, "r");
  if (!marks) return std::nullopt;
  while (const auto line = marks.read_line()) {
    if (const auto mark = mark_in_line(*line, key)) return mark;
  }
  return std::nullopt;
}

void add_mark(const std::string& path, const std::string& key) {
  pc::File marks = fopen_guarded(path, "a");
  if (!marks) return;
  const int64_t old_size = marks.size();
  marks.printf("%s 0\n", key.c_str());
  if (!marks.flush()) marks.truncate(old_size);
}

void show_description(mbox_session& session) {
  pc::File description = fopen_guarded(area_path(session.area.name, "doc"), "r");
  if (!description) return;
  send_paged(session, description);
  out_printf("\nType   AF %s   to see this info again.\n", session.area.name.c_str());
}

}  // namespace

void read_last_read(mbox_session& session) {
  CurrentArea& area = session.area;
  area.last_read = area.highest_seen = 0;
  area.keeps_mark = !session.has(privilege::no_last_read);
  if (area.keeps_mark) {
    const std::string path = area_path(area.name, "usr");
    if (const auto mark = find_mark(path, mark_key(session))) {
      area.last_read = *mark;
      return;
    }
    add_mark(path, mark_key(session));
  }
  if (!session.flags.bbs && !session.is_forwarding()) show_description(session);
}

void write_last_read(mbox_session& session) {
  const CurrentArea& area = session.area;
  if (!area.keeps_mark || area.highest_seen <= area.last_read) return;

  const std::string path = area_path(area.name, "usr");
  const std::string work_path = area_path(area.name, "tmp");
  pc::File old_marks = fopen_guarded(path, "r");
  if (!old_marks) return;
  pc::File new_marks = fopen_guarded(work_path, "w");
  if (!new_marks) return;

  const std::string key = mark_key(session);
  while (const auto line = old_marks.read_line()) {
    if (mark_in_line(*line, key)) {
      new_marks.printf("%s %lu\n", key.c_str(), static_cast<unsigned long>(area.highest_seen));
    } else {
      new_marks.write(*line);
    }
  }
  if (old_marks.failed()) {
    new_marks.close();
    pc::remove_file(work_path);
  } else {
    pc::replace(std::move(new_marks), path);
  }
}

}  // namespace zorv
