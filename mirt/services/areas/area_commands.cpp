// The user commands that choose an area, list its messages and kill them.

#include <algorithm>
#include <string>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/areas/working_copy.h"
#include "mirt/services/users/users.h"

namespace mirt {
namespace {

const char* plural(int count) { return count == 1 ? "" : "s"; }

std::string shown_name(std::string_view area) {
  std::string text(area);
  std::replace(text.begin(), text.end(), '/', '.');
  return text;
}

/// An area name that stays inside the mail directory.
bool is_plain_area_name(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("/\\:") == name.npos;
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
  if (record->guest != guest_none && !is_public) return area_refused;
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

int area_kill_command(Args argv, mbox_session* record) {
  if (guest_outside_public(*record)) return area_refused;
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
    if (!(record->permissions & permit_kill_any) && !equal_nocase(record->area, record->name))
      return area_refused;
    record->message_list[n].flags |= message_killed;
    out_printf("Msg# %d killed\n", n);
    record->modified = 1;
  }
  return 0;
}

}  // namespace mirt
