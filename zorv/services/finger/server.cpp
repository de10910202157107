/*
 * Answers finger requests, one line and one reply to a connection. finger_server redirects its
 * process to the caller, so everything below it can use the ordinary output calls and run console
 * commands. answer then decides by the name: none lists the known users, "conf" shows the
 * conference, a pseudo-user runs its table entry, and other names go to show_user.
 */
#include "zorv/features.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/finger/commands.h"
#include "zorv/services/finger/finger.h"
#include "zorv/services/mailbox/reports.h"

namespace zorv {
namespace {

constexpr size_t longest_query = 80;
constexpr int server_stack_words = 1024;

/// False when it cannot be opened.
bool show_file(const std::string& path) {
  pc::File file = fopen_guarded(path, "r");
  if (!file) return false;
  // Goes to wherever the process's output points, which is the caller's connection once
  // finger_server has redirected it.
  send_file_over_socket(file, current_process->output, false);
  return true;
}

// Declared ahead because the table names it while its body walks the table.
void finger_help_command();

void finger_mbxinfo_command() { show_file(paths.Helpdir + "/info.hlp"); }

/// Names that show something of the node itself.
constexpr struct {
  const char* name;
  void (*show)();
} finger_pseudo_users[] = {
    {"help", finger_help_command},
    {"iheard", [] { run_command("ip heard"); }},
    {"mbxinfo", finger_mbxinfo_command},
    {"mstat", [] { run_command("mbox mailstats"); }},
    {"mpast", [] { run_command("mbox past"); }},
    {"users", [] { print_mbox_users(false); }},
    {"usersdat", [] { finger_usersdat_command({}); }},
    {"info", [] { run_command("info"); }},
    {"ax25", [] { run_command("ax25 status"); }},
    {"aheard", [] { run_command("ax25 heard"); }},
    {"mailfor", [] { run_command("mbox mailfor"); }},
    {"memstat", [] { run_command("memory status"); }},
    {"socket", [] { run_command("socket"); }},
    {"tcpview", [] { run_command("tcp view"); }},
    {"asystat", [] { run_command("asystat"); }},
    {"pkstat", [] { run_command("pkstat"); }},
};

void finger_help_command() {
  constexpr int per_line = 8;
  out_put_string("Available finger pseudo-users:\n");
  int count = 0;
  for (const auto& row : finger_pseudo_users)
    out_printf("%s%c", row.name, ++count % per_line == 0 ? '\n' : ' ');
  // The conference is not in the table, as answer treats it apart, so its name is added by hand
  // where the feature is built in.
  out_put_string(features::convers ? "\nconf\n" : "\n");
}

void show_known_users() {
  if (pc::File listing = dir_listing_to_socket(paths.Fdir, Listing::names)) {
    out_put_string("Known users on this system:\n");
    send_file_over_socket(listing, current_process->output, false);
  } else {
    out_put_string("No finger information available\n");
  }
  // Printed whether or not there was a directory to list.
  print_mbox_users(false);
}

void show_database_line(const std::string& name) {
  if (pc::File database = fopen_guarded(paths.Fdbase, "r")) {
    while (const auto line = database.read_line()) {
      // A match on the beginning of the line, in the case given: "ab1" finds a line that starts
      // with "ab1cd". Only the first such line is shown.
      if (!line->starts_with(name)) continue;
      out_put_string(*line);
      return;
    }
  }
  out_printf("No user info for %s\n", name.c_str());
}

void show_user(const std::string& name) {
  // Comes first whatever the name; the user's file or database line follows it.
  finger_usersdat_command(std::array<std::string, 2>{"finger", name});
  const std::string directory = path_make_full("/", paths.Fdir);
  const std::string path = path_make_full(directory, name);
  // A name such as "../x" can lead out of the directory, so the full path must still begin with
  // it. The slash matters: /fingerold/x begins with /finger but not with /finger/. A directory
  // that ends in a slash already gets no second one.
  if (!path.starts_with(directory.ends_with('/') ? directory : directory + "/")) {
    out_printf("Invalid user name %s\n", name.c_str());
  } else if (!show_file(path)) {
    // The database is consulted only for a user who has no file that can be opened.
    show_database_line(name);
  }
}

void answer(const std::string& name) {
  if (name.empty()) return show_known_users();
  if constexpr (features::convers) {
    if (name == "conf") {
      out_put_string(convers_show_users("long"));
      return;
    }
  }
  // Searched before the users, so a user called "info" is hidden by the entry of that name. Case
  // is ignored here, but not for "conf" above.
  for (const auto& row : finger_pseudo_users) {
    if (equal_nocase(name, row.name)) return row.show();
  }
  show_user(name);
}

void finger_server(Socket connection) {
  take_over_connection(connection);
  // The input too, or the commands would take the caller for the console.
  const Redirection to_caller(connection, connection);
  log_event(connection, "open Finger");
  std::string line;
  sock_read_line(connection, line, longest_query);
  // Going through c_str() ends the query at its first zero byte, if it holds one.
  answer(std::string(strip_eol(line.c_str())));
  log_event(connection, "close Finger");
}

}  // namespace

int finger_start_command(Args argv) {
  return tcp_server_start(port_argument(argv, finger_port), "FINGER Server", finger_server,
                          server_stack_words);
}

int finger_stop_command(Args argv) { return tcp_server_stop(port_argument(argv, finger_port)); }

}  // namespace zorv
