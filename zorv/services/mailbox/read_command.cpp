#include <algorithm>

#include "zorv/kernel/socket/stream.h"
#include "zorv/services/mailbox/message_access.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/store/area.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

constexpr size_t most_picked_messages = 19;
constexpr int most_path_names = 10;

/// A message without the machinery: few headers, and one "Path:" line for the "R:" lines of its hops.
class BriefView {
 public:
  /// What to show for the next line; often nothing.
  std::string show(const MessageLine& line) {
    switch (line.section) {
      case Section::separator: return "";
      case Section::header: return is_brief_header(line.type) ? line.text : "";
      case Section::end_of_header: return line.text;
      case Section::body: break;
    }
    if (!in_route_) return line.text;
    if (!line.starts_line) return "";
    if (line.text.starts_with("R:") && line.text.find('@') != std::string::npos) {
      add_hop(line.text);
      return "";
    }
    in_route_ = false;
    return hops_ == 0 ? line.text : path_ + "\n" + line.text;
  }

 private:
  void add_hop(std::string_view line) {
    if (hops_ == most_path_names) return;
    line.remove_prefix(line.find('@') + 1);
    if (line.starts_with(':')) line.remove_prefix(1);
    path_ += hops_++ == 0 ? "Path: " : "!";
    path_ += line.substr(0, line.find_first_of(". \n"));
  }

  bool in_route_ = true;
  int hops_ = 0;
  std::string path_;
};

/// False when the user has had enough.
bool put_paged(Pager& pager, std::string_view text) {
  while (!text.empty()) {
    const size_t length = std::min(text.find('\n'), text.size() - 1) + 1;
    if (!pager.next_line() || out_put_string(text.substr(0, length)) == -1) return false;
    text.remove_prefix(length);
  }
  return true;
}

void send_text(mbox_session& session, pc::File& text, const message_list_entry& entry, bool verbose) {
  MessageReader reader(text, entry.offset, entry.size);
  BriefView brief;
  Pager pager(session);
  while (const auto line = reader.next()) {
    if (!put_paged(pager, verbose ? line->text : brief.show(*line))) return;
  }
  if (!reader.complete()) out_printf("Error accessing msg...try again?\n");
}

void note_as_read(mbox_session& session, int n) {
  CurrentArea& area = session.area;
  message_list_entry& entry = area.message(n);
  ++mbox_counters.read;
  area.highest_seen = std::max(area.highest_seen, entry.number);
  area.current = n;
  if (entry.has(message_mark::read)) return;
  entry.status |= message_mark::read;
  --area.new_count;
  if (area.kind == AreaKind::own && !session.has(privilege::no_last_read)) area.changed = true;
}

const char* state_note(const message_list_entry& entry) {
  if (entry.has(message_mark::killed)) return "[Deleted]";
  return entry.has(message_mark::held) ? "[Held]" : "";
}

void read_message(mbox_session& session, pc::File& text, int n, bool verbose) {
  const message_list_entry entry = session.area.message(n);
  if (!may_see(session, entry)) {
    out_printf("Msg %d:", n);
    deny_permission();
    return;
  }
  note_as_read(session, n);
  out_printf("Message #%d %s\n", n, state_note(entry));
  send_text(session, text, entry, verbose);
}

void read_ranges(mbox_session& session, const std::vector<MessageRange>& ranges, bool verbose) {
  session.state = MailboxState::reading;
  pc::File text = open_area_text(session.area.name);
  if (!text) {
    out_printf("Cannot open mail file %s\n", area_path(session.area.name, "txt").c_str());
    return;
  }
  for (const MessageRange range : ranges) {
    if (range.last < range.first) report_invalid_number(range.last);
    for (int n = range.first; n <= range.last; ++n) {
      if (!session.area.holds(n)) return report_invalid_number(n);
      read_message(session, text, n, verbose);
    }
  }
}

/// The first messages in which the mark is set, or is not.
std::vector<MessageRange> pick_messages(CurrentArea& area, uint16_t mark, bool set) {
  std::vector<MessageRange> picked;
  for (int n = 1; n <= area.count() && picked.size() < most_picked_messages; ++n) {
    if (area.message(n).has(mark) == set) picked.push_back({n, n});
  }
  return picked;
}

}  // namespace

int mbox_read_command(Args argv, mbox_session* session) {
  if (!check_readable(*session)) return 0;

  std::vector<MessageRange> ranges;
  if (session->option == 'M') {
    ranges = pick_messages(session->area, message_mark::read, false);
  } else if (session->option == 'H') {
    ranges = pick_messages(session->area, message_mark::held, true);
  } else {
    for (const std::string& word : argv.subspan(1)) ranges.push_back(parse_message_range(word));
  }

  if (ranges.empty()) {
    out_put_string(session->option == 'M' ? "No messages\n" : "Usage: Read/Verbose #\n");
  } else {
    read_ranges(*session, ranges, argv[0].starts_with('v'));
  }
  return 0;
}

int mbox_read_next_command(Args, mbox_session* session) {
  CurrentArea& area = session->area;
  if (!area.holds(area.current) || !check_readable(*session)) return 0;

  // The first message is shown once even if it has been read, or a user could never get to it this way.
  const bool stay =
      !area.message(area.current).has(message_mark::read) || (area.current == 1 && !area.reading_on);
  const bool barred = area.reading_on && !may_see(*session, area.message(area.current));
  area.reading_on = true;
  if (!stay || barred) {
    if (area.current == area.count()) {
      out_printf("Last message\n");
      return 0;
    }
    ++area.current;
  }
  read_ranges(*session, {{area.current, area.current}}, false);
  return 0;
}

}  // namespace zorv
