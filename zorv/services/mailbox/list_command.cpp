#include <algorithm>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/message_access.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

enum class Filter { all, unread, to, from, subject, bulletins, traffic, held };

struct Selection {
  Filter filter = Filter::all;
  std::string word{};  ///< what is searched for
  Args numbers{};      ///< the arguments before that word
};

bool needs_search_word(char option) { return option == '>' || option == '<' || option == 'S'; }

Selection choose_selection(const mbox_session& session, Args arguments) {
  const auto search = [&](Filter filter) {
    return Selection{filter, arguments.back(), arguments.first(arguments.size() - 1)};
  };
  switch (session.option) {
    case ' ': return {arguments.empty() ? Filter::unread : Filter::all, "", arguments};
    case '>': return search(Filter::to);
    case '<': return search(Filter::from);
    case 'S': return search(Filter::subject);
    case 'B': return {Filter::bulletins, "", arguments};
    case 'T': return {Filter::traffic, "", arguments};
    case 'H': return {Filter::held, "", arguments};
    case 'M':
      if (session.area.kind == AreaKind::own) break;
      return arguments.empty() ? Selection{Filter::to, session.name} : search(Filter::from);
    default: break;
  }
  return {Filter::all, "", arguments};
}

MessageRange default_range(const mbox_session& session) {
  const CurrentArea& area = session.area;
  if (area.kind == AreaKind::own) return {session.option == 'L' ? area.count() : 1, area.count()};
  const bool whole_area = session.option == 'A' || session.option == 'H';
  return {whole_area ? 1 : area.count() - area.new_count + 1, area.count()};
}

MessageRange typed_range(const mbox_session& session, Args numbers) {
  const int count = session.area.count();
  int first = numbers.empty() ? 1 : parse_decimal(numbers[0]);
  if (session.option == 'L') first = count - std::max(first, 0) + 1;
  const int last = numbers.size() < 2 ? 0 : parse_decimal(numbers[1]);
  return {std::max(first, 1), last == 0 ? count : std::min(last, count)};
}

bool selects(const Selection& selection, const index_record& record, const message_list_entry& entry) {
  const auto holds_word = [&](std::string_view text) {
    return find_nocase(text, selection.word) != std::string_view::npos;
  };
  switch (selection.filter) {
    case Filter::all: return true;
    case Filter::unread: return !entry.has(message_mark::read);
    case Filter::to: return holds_word(record.to);
    case Filter::from: return holds_word(record.from);
    case Filter::subject: return holds_word(record.subject);
    case Filter::bulletins: return record.type == 'B';
    case Filter::traffic: return record.type == 'T';
    case Filter::held: return entry.has(message_mark::held);
  }
  return false;
}

char status_letter(const message_list_entry& entry) {
  if (entry.has(message_mark::held)) return 'H';
  return entry.has(message_mark::read) ? 'Y' : 'N';
}

void print_row(CurrentArea& area, int n, const index_record& record) {
  constexpr size_t weekday_width = 4;
  const message_list_entry& entry = area.message(n);
  const std::string sender = record.from.substr(0, record.from.find_first_of("@%"));
  const std::string date = format_ctime(record.date).substr(weekday_width);
  out_printf("%c%c%c", n == area.current ? '>' : ' ', entry.has(message_mark::killed) ? 'D' : ' ',
             status_letter(entry));
  out_printf(" %3d %-13.13s %-8.8s %-6.6s %4ld %-35.35s\n", n, record.to.c_str(), sender.c_str(),
             date.c_str(), static_cast<long>(record.size), record.subject.c_str());
}

/// False when nothing was listed.
bool list_range(mbox_session& session, IndexReader& index, MessageRange range, const Selection& selection) {
  CurrentArea& area = session.area;
  Pager pager(session);
  bool listed = false;
  for (int n = 1; n <= range.last; ++n) {
    proc_yield();
    const auto record = index.next();
    if (!record) {
      out_printf("Error reading index of %s\n", area.name.c_str());
      break;
    }
    if (n < range.first || !selects(selection, *record, area.message(n))) continue;

    if (!pager.next_line()) break;
    if (pager.at_top()) {
      out_printf("St.  #  TO            FROM     DATE   SIZE SUBJECT\n");
      pager.count_heading();
    }
    area.highest_seen = std::max(area.highest_seen, record->number);
    print_row(area, n, *record);
    listed = true;
  }
  return listed;
}

}  // namespace

int mbox_list_command(Args argv, mbox_session* session) {
  if (!check_readable(*session)) return 0;
  const Args arguments = argv.subspan(1);
  if (needs_search_word(session->option) && arguments.empty()) {
    out_printf("Search criterium needed!\n");
    return 0;
  }

  const CurrentArea& area = session->area;
  IndexReader index(area.name);
  if (!index.exists()) {
    close_area(*session);
    out_printf("Can not read index file %s\n", area_path(area.name, "ind").c_str());
    return 0;
  }
  out_printf("Mail area: %s\n%d message%s -  %d new\n\n", area.name.c_str(), area.count(),
             area.count() == 1 ? " " : "s ", area.new_count);

  const Selection selection = choose_selection(*session, arguments);
  const MessageRange range =
      arguments.empty() ? default_range(*session) : typed_range(*session, selection.numbers);
  if (range.first > range.last) {
    out_put_string(session->option == ' ' || session->option == 'M' ? "None to list.\n" : "Invalid range.\n");
  } else if (!list_range(*session, index, range, selection)) {
    out_printf("No messages\n");
  }
  return 0;
}

}  // namespace zorv
