#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/mailbox/current_area.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/reports.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/store/area.h"

namespace zorv {
namespace {

constexpr size_t areas_per_row = 6;

void print_heading(const mbox_session& session) {
  out_printf("Current message area is: %s\n\n", session.area.name.c_str());
  out_printf("Available areas are:\n\n%-10s", session.name.c_str());
}

void list_area_names(const mbox_session& session) {
  print_heading(session);
  out_put_char('\n');
  const std::vector<std::string> names = public_areas();
  for (size_t shown = 1; shown <= names.size(); ++shown) {
    out_printf("%-10s", names[shown - 1].c_str());
    if (shown % areas_per_row == 0 || shown == names.size()) out_put_char('\n');
  }
  out_printf("\nType AF to get description of areas.\nAF <name> tells more about that area.\n\n");
}

void describe_areas(mbox_session& session) {
  print_heading(session);
  out_printf("  Your private mail area\n");
  if (pc::File list = fopen_guarded(paths.Arealist, "r")) send_paged(session, list);
}

void describe_area(mbox_session& session, std::string_view name) {
  pc::File description = is_public_area(name) ? fopen_guarded(area_path(name, "doc"), "r") : pc::File();
  if (description) {
    send_paged(session, description);
  } else {
    out_printf("No additional info found.\n");
  }
}

bool may_enter(const mbox_session& session, std::string_view name) {
  if (name.empty() || name.size() > longest_area_name) return false;
  if (name == session.name || is_public_area(name)) return true;
  return session.is_sysop() && name.find_first_of("?*<>[],;:+=\"") == std::string_view::npos &&
         !name.ends_with('.');
}

}  // namespace

void enter_area(mbox_session& session, std::string_view name) {
  change_area(session, name);
  const CurrentArea& area = session.area;
  if (area.kind == AreaKind::own) {
    out_printf("You have ");
  } else {
    out_printf("%s: ", area.name.c_str());
  }
  if (area.messages.empty()) {
    out_printf("0 messages.\n");
  } else {
    out_printf("%d message%s -  %d new.\n", area.count(), area.count() == 1 ? " " : "s ", area.new_count);
  }
}

int mbox_area_command(Args argv, mbox_session* session) {
  if (session->option == 'N') {
    list_new_mail_areas(*session, false);
  } else if (argv.size() < 2) {
    session->option == 'F' ? describe_areas(*session) : list_area_names(*session);
  } else if (const std::string name = to_dot_form(argv[1]); session->option == 'F') {
    describe_area(*session, name);
  } else if (may_enter(*session, name)) {
    enter_area(*session, name);
  } else {
    out_printf("No such message area: %s\n", argv[1].c_str());
  }
  return 0;
}

}  // namespace zorv
