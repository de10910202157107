#include <algorithm>

#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/path.h"
#include "zorv/services/mailbox/message_access.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/store/append.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

constexpr size_t most_entries = 20;

/// The current area's files as they were when the command began, so that they match the session's list.
struct Source {
  explicit Source(std::string_view area) : text(open_area_text(area)) {
    IndexReader index(area);
    while (auto record = index.next()) records.push_back(std::move(*record));
  }

  pc::File text;
  std::vector<index_record> records;
};

std::vector<int> choose_messages(const CurrentArea& area, Args words) {
  std::vector<MessageRange> ranges;
  for (const std::string& word : words.first(std::min(words.size(), most_entries))) {
    ranges.push_back(parse_message_range(word));
  }
  if (words.empty()) ranges.push_back({area.current, area.current});

  std::vector<int> chosen;
  for (MessageRange range : ranges) {
    if (!area.holds(range.first)) {
      report_invalid_number(range.first);
      continue;
    }
    if (range.last < range.first || !area.holds(range.last)) {
      report_invalid_number(range.last);
      range.last = range.first;
    }
    for (int n = range.first; n <= range.last; ++n) chosen.push_back(n);
  }
  return chosen;
}

bool append_to_file(const std::string& path, MessageReader& message) {
  pc::File file = fopen_guarded(path, "a");
  if (!file) return false;
  const int64_t old_size = file.size();
  while (const auto line = message.next()) file.write(line->text);
  if (message.complete() && file.commit()) return true;
  file.truncate(old_size);
  return false;
}

bool append_to_area(const AreaLock& area, MessageReader& message, index_record record) {
  AreaAppender out(area);
  while (const auto line = message.next()) {
    if (line->section != Section::separator) {
      out.write(line->text);
    } else if (line->starts_line) {
      out.begin_message(line->text);
    }
  }
  record.status &= static_cast<uint8_t>(~status_read);
  out.record() = std::move(record);
  if (!message.complete() || !out.commit()) return false;
  if (out.index_failed()) log_event(-1, "index update failed for %s", area.name.c_str());
  return true;
}

/// Copies to the area if it is locked, else to the file. The answers are returned and not printed, so that
/// a slow link does not keep the area locked.
std::string copy_messages(mbox_session& session, Source& source, const std::vector<int>& chosen,
                          const AreaLock& area, const std::string& path) {
  std::string answers;
  for (const int n : chosen) {
    const auto position = static_cast<size_t>(n - 1);
    if (!source.text || position >= source.records.size()) {
      return answers + strprintf("Can't open '%s'\n", area_path(session.area.name, "txt").c_str());
    }
    const index_record& record = source.records[position];
    MessageReader message(source.text, record.offset, record.size);
    if (!(area ? append_to_area(area, message, record) : append_to_file(path, message))) {
      return answers + strprintf("Can't open/seek '%s'\n", path.c_str());
    }
    if (session.option == 'C') {
      answers += strprintf("Message %d copied...\n", n);
    } else {
      session.area.message(n).status |= message_mark::killed;
      session.area.changed = true;
      answers += strprintf("Message %d moved...\n", n);
    }
  }
  return answers;
}

std::string copy_to_area(mbox_session& session, Source& source, const std::vector<int>& chosen,
                         const std::string& name) {
  if (!is_public_area(name)) {
    out_printf("%s is not a public area... Are you sure? ", name.c_str());
    if (!confirm(session, "Move(N=no)?", "Move(N=No)?")) return "Aborted.\n";
  }
  const AreaLock area = lock_area_for_append(name);
  if (!area) return strprintf("Can't lock '%s', please try later\n", name.c_str());
  return copy_messages(session, source, chosen, area, area.path("txt"));
}

bool names_a_file(std::string_view target) {
  return target.starts_with('/') || target.starts_with('\\') || has_drive(target);
}

}  // namespace

int mbox_move_command(Args argv, mbox_session* session) {
  if (argv.size() < 2 || argv.back().empty()) {
    out_printf(
        "Syntax: MM area - moves current message\n"
        "        MM n1 [n2...] [n3-n4] area - move message n1 (n2...) (n3 to n4)\n");
    return 0;
  }
  Source source(session->area.name);
  const std::vector<int> chosen = choose_messages(session->area, argv.subspan(1, argv.size() - 2));
  if (chosen.empty()) return 0;

  const std::string& target = argv.back();
  const std::string answers = names_a_file(target) ? copy_messages(*session, source, chosen, {}, target)
                                                   : copy_to_area(*session, source, chosen, target);
  out_put_string(answers);
  return 0;
}

}  // namespace zorv
