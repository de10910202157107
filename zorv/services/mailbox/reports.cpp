#include "zorv/services/mailbox/reports.h"

#include <algorithm>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/net/ip/address.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/mailbox/user_record.h"
#include "zorv/services/store/area.h"

namespace zorv {
namespace {

/// One session, as it was before the listing first waited.
struct UserRow {
  std::string name;
  MailboxFamily family;
  MailboxState state;
  std::optional<socket_address> peer;
  std::optional<SocketType> onward_type;
  std::optional<socket_address> onward_peer;
};

int onward_socket(const mbox_session& session) {
  for (int s = sock_next(0); s != -1; s = sock_next(s)) {
    if (s != session.socket.number() && sock_set_owner(s, nullptr) == session.process.get()) return s;
  }
  return -1;
}

UserRow row_of(const mbox_session& session) {
  const int onward = session.state == MailboxState::gateway ? onward_socket(session) : -1;
  return {session.name,      session.family,
          session.state,     sock_get_peer_name(session.socket),
          sock_type(onward), sock_get_peer_name(onward)};
}

std::string address_text(const std::optional<socket_address>& peer) {
  return peer ? sock_address_text(*peer) : "";
}

std::string local_text() { return strprintf("Local    (%s)", station.hostname.c_str()); }

std::string uplink_text(const UserRow& row) {
  if (row.family == MailboxFamily::local) return local_text();
  if (row.family == MailboxFamily::ax25) return strprintf("Uplink   (%s)", address_text(row.peer).c_str());
  const std::string host = row.peer ? format_address(row.peer->address) : "";
  return strprintf("Telnet   (%s @ %s)", row.name.c_str(), host.c_str());
}

std::string onward_text(const UserRow& row) {
  const std::string peer = address_text(row.onward_peer);
  if (row.onward_type == SocketType::tcp) return strprintf("Telnet   (%s)", peer.c_str());
  if (row.onward_type == SocketType::ax25_link) return strprintf("Downlink (%s)", peer.c_str());
  if (row.onward_type == SocketType::local_stream || row.onward_type == SocketType::local_datagram) {
    return local_text();
  }
  return "Connect";
}

const char* activity_text(MailboxState state, bool for_sysop) {
  switch (state) {
    case MailboxState::logging_in: return "Logging in\n";
    case MailboxState::sending_subject:
    case MailboxState::sending_text: return "Sending message\n";
    case MailboxState::reverse_forwarding: return "Reverse Forwarding\n";
    case MailboxState::attempting_forward: return "Attempting Forward\n";
    case MailboxState::forwarding: return "Forwarding\n";
    case MailboxState::reading: return "Reading message\n";
    case MailboxState::uploading: return "Uploading file\n";
    case MailboxState::downloading: return "Downloading file\n";
    case MailboxState::convers: return "Convers mode\n";
    case MailboxState::chatting: return "Chatting with sysop\n";
    case MailboxState::listing_files: return "Listing files\n";
    case MailboxState::sysop_challenge: return for_sysop ? "Attempting Sysop mode\n" : "Idle\n";
    case MailboxState::sysop: return for_sysop ? "Sysop mode\n" : "Idle\n";
    default: return "Idle\n";
  }
}

std::string record_text(const UserRecord& record) {
  const bool named = !record.personal_name.empty();
  const char* road = record.came_by == 'A' ? "AX.25" : record.came_by == 'N' ? "NETROM" : "TELNET";
  std::string text = named ? record.personal_name + ", " : "";
  text += strprintf("%s%s last connected via %s on %s", record.name.c_str(), named ? "," : "", road,
                    format_ctime(record.last_login).c_str());
  if (!record.home_bbs.empty()) text += strprintf("Home BBS: %s     ", record.home_bbs.c_str());
  if (!record.email.empty()) text += strprintf("Internet: %s", record.email.c_str());
  if (!record.home_bbs.empty() || !record.email.empty()) text += '\n';
  return text + '\n';
}

}  // namespace

void print_mbox_users(bool for_sysop) {
  std::vector<UserRow> rows;
  for (const mbox_session* session : mbox_sessions()) rows.push_back(row_of(*session));

  out_put_string("Users:\n");
  for (const UserRow& row : rows) {
    out_printf("%-36s", uplink_text(row).c_str());
    if (row.state == MailboxState::gateway) {
      out_printf("<--> %s\n", onward_text(row).c_str());
    } else {
      out_printf("  -> %s", activity_text(row.state, for_sysop));
    }
  }
  out_put_char('\n');
}

int mbox_status_command(Args) {
  print_mbox_users(true);
  return 0;
}

int mbox_past_command(Args argv) {
  constexpr int usual_limit = 10000;
  auto& users = past_users.latest_first;
  if (argv.size() > 1 && argv[1] == "flush") {
    users.clear();
    return 0;
  }
  const int asked = argv.size() > 1 ? parse_decimal(argv[1]) : 0;
  const size_t count = std::min(users.size(), static_cast<size_t>(asked > 0 ? asked : usual_limit));

  std::string text = "Past users:\nUser       Logins  Time since last   User       Logins  Time since last\n";
  for (size_t i = 0; i < count; ++i) {
    const past_user& user = *users[i];
    if (i > 0) text += i % 2 ? " : " : "\n";
    text += strprintf("%-10s    %-4d    %12s", user.name.c_str(), user.logins,
                      format_duration(static_cast<int32_t>(secclock() - user.time)).c_str());
  }
  out_put_string(text + '\n');
  return 0;
}

int mbox_mailstats_command(Args) {
  const MailboxCounters& counters = mbox_counters;
  out_printf("Core: %u\nUp: %s\nLogins: %d\nUsers: %zu\nCount: %d\n", heap_available(),
             format_duration(static_cast<int32_t>(secclock())).c_str(), counters.logins,
             mbox_sessions().size(), past_users.count);
  out_printf("Sent: %d\nRead: %d\nRcvd: %d\nFwd: %d\n\n", counters.sent, counters.read, counters.received,
             counters.forwarded);
  return 0;
}

int finger_usersdat_command(Args argv) {
  const auto records = read_user_records();
  if (!records) {
    out_put_string("Can't find user data\n");
  } else if (argv.size() < 2) {
    for (const UserRecord& record : *records) out_put_string(record_text(record));
  } else {
    const auto found = std::find_if(records->begin(), records->end(), [&](const UserRecord& record) {
      return equal_nocase(record.name, argv[1]);
    });
    out_put_string(found != records->end() ? record_text(*found)
                                           : strprintf("%s never connected\n", argv[1].c_str()));
  }
  return 0;
}

void list_new_mail_areas(const mbox_session& session, bool quiet) {
  // The heading takes the place of one name.
  constexpr int columns = 7;
  int column = 0;
  for (const std::string& area : public_areas()) {
    proc_yield();
    const auto marker = pc::file_info(area_path(area, "inf"));
    if (!marker || marker->modified <= session.last_login) continue;
    if (column == 0) {
      out_put_string("New mail in: ");
      ++column;
    }
    out_printf("%s  ", to_dot_form(area).c_str());
    if (++column % columns == 0) out_put_char('\n');
  }
  if (column > 0) {
    out_put_char('\n');
  } else if (!quiet) {
    out_put_string("No new bulletins since last login\n");
  }
}

int mbox_mboxuser_command(Args argv, mbox_session* session) {
  const char option = session->option;
  if (option == 'S') return mbox_mailstats_command(argv);
  if ((option == 'M' || option == 'C') && session->is_sysop()) return mbox_move_command(argv, session);
  if (option == 'L') {
    const bool names_a_user = argv.size() > 1 && parse_decimal(argv[1]) == 0;
    return names_a_user ? finger_usersdat_command(argv) : mbox_past_command(argv);
  }
  print_mbox_users(session->is_sysop());
  return 0;
}

}  // namespace zorv
