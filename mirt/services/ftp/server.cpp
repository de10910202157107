// The FTP server's listener and its control connections.

#include "mirt/services/ftp/server.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/users/users.h"
#include "platform/clock.h"

namespace mirt {

int32_t ftp_idle_seconds = 0;

namespace {

constexpr int server_stack_words = 1536;
constexpr size_t longest_line = 512;
/// mirt4 keeps the path list in a smaller buffer.
constexpr size_t path_list_size = release::mirt4 ? 100 : 128;
constexpr int address_length = 16;

server_listener ftp_listener;

void reply(const ftp_session& session, std::string_view text) { sock_put_string(session.output, text); }

void reply_denied(const ftp_session& session) { reply(session, "550 Permission denied\n"); }
void reply_unsupported(const ftp_session& session) { reply(session, "500 Unsupported command or option\n"); }

/// A command's argument: as folded to lower case, and as it arrived (for the password).
struct Argument {
  std::string folded;
  std::string typed;
};

/// The argument's full path, if the user may use it so; else the client is told. Since "." and ".."
/// are resolved before the check, no spelling of a path climbs out of the user's groups.
std::optional<std::string> checked_path(const ftp_session& session, FileAccess access,
                                        std::string_view argument) {
  std::string path = path_make_full(session.directory, argument);
  if (file_name_check(session.paths, access, path) == 1) return path;
  reply_denied(session);
  return std::nullopt;
}

void user_command(ftp_session& session, const Argument& argument) {
  session.user = argument.folded;
  session.paths.clear();
  session.directory.clear();
  reply(session, "331 Enter PASS command\n");
}

void pass_command(ftp_session& session, const Argument& argument) {
  if (!session.user) return reply(session, "503 Login with USER first.\n");
  const std::string& password = argument.typed;
  int mode = password_checked;
  std::string paths;
  int permissions = user_permissions_lookup(*session.user, password, paths, path_list_size, mode);
  if (permissions == -1) {
    mode = password_checked;
    permissions = user_permissions_lookup("anonymous", password, paths, path_list_size, mode);
  }
  if (permissions == -1 || mode == password_wrong) {
    session.paths.clear();
    session.directory.clear();
    return reply_denied(session);
  }
  session.paths = paths;
  session.directory = first_path_token(paths);
  log_event(session.output, "FTP  open %s %s", session.user->c_str(),
            mode == password_any ? password.c_str() : "");
  reply(session, "230 Logged in\n");
}

void acct_command(ftp_session& session, const Argument&) {
  reply(session, "502 Command not yet implemented\n");
}

void type_command(ftp_session& session, const Argument& argument) {
  const std::string type = to_upper(argument.folded);
  switch (type.empty() ? '\0' : type[0]) {
    case 'A': session.type = ftp_type::ascii; break;
    case 'B':
    case 'I': session.type = ftp_type::image; break;
    case 'L': {
      const std::string_view size = std::string_view(type).substr(1);
      if (!size.starts_with(" 8")) return reply(session, "501 Only logical bytesize 8 supported\n");
      session.type = ftp_type::logical;
      sock_printf(session.output, "200 Type %s OK\n", std::string(size.substr(1)).c_str());
      return;
    }
    default: sock_printf(session.output, "501 Unknown type %s\n", type.c_str()); return;
  }
  sock_printf(session.output, "200 Type %s OK\n", type.c_str());
}

void reply_directory(const ftp_session& session, const std::string& shown) {
  sock_printf(session.output, "257 %s is current directory\n", shown.c_str());
}

/// RFC 959 puts the name between quotes, and doubles a quote within it, so that clients can take it out.
std::string quoted(std::string_view name) {
  std::string text = "\"";
  for (const char c : name) text += c == '"' ? "\"\"" : std::string(1, c);
  return text + '"';
}

void reply_cannot_read(const ftp_session& session, const std::string& path) {
  sock_printf(session.output, "553 Can't read %s: %s\n", path.c_str(), std::strerror(errno));
}

void cwd_command(ftp_session& session, const Argument& argument) {
  const auto path = checked_path(session, FileAccess::read, argument.folded);
  if (!path) return;
  if (*path != "/" && !pc::file_info(*path)) return reply_cannot_read(session, *path);
  session.directory = *path;
  reply_directory(session, session.directory);
}

void pwd_command(ftp_session& session, const Argument&) {
  reply_directory(session, quoted(session.directory));
}

void list_files(ftp_session& session, const Argument& argument, const char* word, dir_form form) {
  const auto path = checked_path(session, FileAccess::read, argument.folded);
  if (!path) return;
  session.file = dir_listing_tmpfile(*path, form);
  if (!session.file) return reply_cannot_read(session, *path);
  ftp_send_file(session, word, *path, 0);
}

void list_command(ftp_session& session, const Argument& argument) {
  list_files(session, argument, "list", dir_form::full);
}

void nlst_command(ftp_session& session, const Argument& argument) {
  list_files(session, argument, "nlst", dir_form::names);
}

/// Opens the file for a retrieve and warns of one that looks binary in type ASCII.
bool open_to_send(ftp_session& session, const std::string& path) {
  const bool ascii = session.type == ftp_type::ascii;
  session.file = open_file_logged(path, ascii ? "rt" : "rb", session.output, false);
  if (!session.file) return false;
  if (ascii && file_is_binary(session.file))
    sock_printf(session.output, "100 Warning: type is ASCII and %s appears to be binary\n", path.c_str());
  return true;
}

void retr_command(ftp_session& session, const Argument& argument) {
  const auto path = checked_path(session, FileAccess::read, argument.folded);
  if (!path || !open_to_send(session, *path)) return;
  log_event(session.output, "FTP  RETR: %s", path->c_str());
  ftp_send_file(session, "retr", *path, 0);
}

/// "name offset": the file sent from that byte on.
void rest_command(ftp_session& session, const Argument& argument) {
  const char* word = release::mirt4 ? "srest" : "rest";
  const std::string& text = argument.folded;
  const size_t blank = text.find_last_of(" \t");
  const std::string_view offset_text = blank == text.npos ? "" : std::string_view(text).substr(blank + 1);
  const std::string_view digits = offset_text.starts_with('-') ? offset_text.substr(1) : offset_text;
  const bool is_number = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
  if (!is_number) {
    sock_printf(session.output, "554 Can't position %s\n", text.c_str());
    return;
  }
  const auto path = checked_path(session, FileAccess::read, text.substr(0, blank));
  if (!path || !open_to_send(session, *path)) return;
  log_event(session.output, release::mirt4 ? "FTP  SREST: %s" : "FTP  REST: %s", path->c_str());
  ftp_send_file(session, word, *path, std::strtoll(std::string(offset_text).c_str(), nullptr, 10));
}

void stor_command(ftp_session& session, const Argument& argument) {
  const auto path = checked_path(session, FileAccess::create, argument.folded);
  if (!path) return;
  session.file = open_file_logged(*path, session.type == ftp_type::ascii ? "wt" : "wb", session.output, true);
  if (!session.file) return;
  log_event(session.output, "FTP  STOR %s", path->c_str());
  ftp_receive_file(session, "stor", *path);
}

void remove_entry(ftp_session& session, const std::string& path, bool (*remove)(std::string_view)) {
  if (!remove(path))
    return (void)sock_printf(session.output, "550 Delete failed: %s\n", std::strerror(errno));
  reply(session, "250 File deleted\n");
}

void dele_command(ftp_session& session, const Argument& argument) {
  const auto path = checked_path(session, FileAccess::write, argument.folded);
  if (!path) return;
  log_event(session.output, "FTP  DELE %s", path->c_str());
  remove_entry(session, *path, pc::remove_file);
}

void rmd_command(ftp_session& session, const Argument& argument) {
  const auto path = checked_path(session, FileAccess::write, argument.folded);
  if (!path) return;
  log_event(session.output, "FTP  RMD %s", path->c_str());
  remove_entry(session, *path, pc::remove_directory);
}

void mkd_command(ftp_session& session, const Argument& argument) {
  const auto path = checked_path(session, FileAccess::create, argument.folded);
  if (!path) return;
  log_event(session.output, "FTP  MKD %s", path->c_str());
  if (!pc::make_directory(*path))
    return (void)sock_printf(session.output, "553 Can't create %s: %s\n", path->c_str(),
                             std::strerror(errno));
  reply(session, "200 MKD ok\n");
}

void port_command(ftp_session& session, const Argument& argument) {
  const auto target = ftp_parse_host_port(argument.folded);
  if (!target) return reply(session, "501 Bad port syntax\n");
  // Data go only to the client itself, or anyone could have the node send a file to a third host.
  socket_address peer;
  int length = address_length;
  if (sock_get_peer_name(session.output, &peer, &length) != 0 || length == 0 ||
      target->address != peer.address)
    return reply_denied(session);
  session.data_address.address = target->address;
  session.data_address.port = target->port;
  reply(session, "200 Port command okay\n");
}

void ok_command(ftp_session& session, const Argument&) { reply(session, "200 Ok\n"); }

/// STRU and MODE, of which only file structure and stream mode are known.
template <char known>
void choice_command(ftp_session& session, const Argument& argument) {
  if (argument.folded.empty() || to_upper(argument.folded[0]) != known) return reply_unsupported(session);
  ok_command(session, argument);
}

void name_command(ftp_session& session, const Argument&) { reply_unsupported(session); }

void help_command(ftp_session& session, const Argument&) {
  sock_printf(session.output,
              "214-The following commands are recognized (* =>'s unimplemented)\n"
              "214-    ACCT*  CWD   DELE  HELP  LIST  MODE\n"
              "214-    MKD    NAME* NOOP  NLST  PASS  PORT\n"
              "214-    PWD    QUIT  REST  RMD   STOR  STRU*\n"
              "214-    SREST* SYST  USER  XMKD  XRMD  XPWD\n"
              "214 Direct bugs to ftp-bugs@%s\n",
              host_name.value_or("").c_str());
}

void syst_command(ftp_session& session, const Argument&) { reply(session, "215 UNIX Type: L8\n"); }

void quit_command(ftp_session& session, const Argument&) { reply(session, "221 Goodbye!\n"); }

struct ftp_command_row {
  const char* word;  ///< a line need only begin with it
  void (*run)(ftp_session&, const Argument&);
  bool before_login = false;
};

// mirt4 answers HELP as it answers NAME, calls REST "SREST", and has no NOOP or SYST.
constexpr ftp_command_row all_commands[] = {
    {"user", user_command, true},
    {"acct", acct_command},
    {"pass", pass_command, true},
    {"type", type_command},
    {"list", list_command},
    {"cwd", cwd_command},
    {"dele", dele_command},
    {"name", name_command},
    {"quit", quit_command, true},
    {"retr", retr_command},
    {"stor", stor_command},
    {"port", port_command},
    {"nlst", nlst_command},
    {"pwd", pwd_command},
    {"xpwd", pwd_command},
    {"mkd ", mkd_command},
    {"xmkd", mkd_command},
    {"xrmd", rmd_command},
    {"rmd ", rmd_command},
    {"stru", choice_command<'F'>},
    {"mode", choice_command<'S'>},
    release::mirt4 ? ftp_command_row{"help", name_command} : ftp_command_row{"help", help_command, true},
    {release::mirt4 ? "srest" : "rest", rest_command},
    {"noop", ok_command},
    {"syst", syst_command},
};
constexpr std::span<const ftp_command_row> ftp_server_commands(all_commands, release::mirt4 ? 23 : 25);

/// The next command line without its end, at most 512 characters of it; none when the connection has
/// ended or stayed idle too long.
std::optional<std::string> read_command(const ftp_session& session) {
  const Alarm idle(ftp_idle_ms());
  std::string line;
  if (sock_read_line(session.input, &line, longest_line + 1) == -1) return std::nullopt;
  if (!line.ends_with('\n')) {
    std::string rest;
    while (sock_read_line(session.input, &rest, longest_line + 1) != -1 && !rest.ends_with('\n'))
      rest.clear();
    if (!rest.ends_with('\n')) return std::nullopt;
  }
  return std::string(strip_newline(line));
}

/// Carries out one line; false when the session is over.
bool execute(ftp_session& session, const std::string& line) {
  if (line.empty()) {
    reply(session, "500 Unknown command\n");
    return true;
  }
  const std::string folded = to_lower(line);
  for (const ftp_command_row& row : ftp_server_commands) {
    const std::string_view word = row.word;
    if (!std::string_view(folded).starts_with(word)) continue;
    if (!row.before_login && !session.logged_in()) {
      reply(session, "530 Please log in with USER and PASS\n");
      return true;
    }
    const size_t start = folded.size() - skip_white(std::string_view(folded).substr(word.size())).size();
    row.run(session, {folded.substr(start), line.substr(start)});
    return row.run != quit_command;
  }
  reply_unsupported(session);
  return true;
}

void serve(Socket connection) { ftp_serve(connection, connection); }

}  // namespace

uint32_t ftp_idle_ms() {
  if (release::mirt4 || ftp_idle_seconds <= 0) return 0;
  constexpr int32_t longest = std::numeric_limits<uint32_t>::max() / 1000;
  return seconds_to_ms(static_cast<uint32_t>(std::min(ftp_idle_seconds, longest)));
}

int ftp_start(Args argv) {
  if (ftp_listener.socket != -1) return 0;
  proc_rename(current_process, "FTP listener");
  const uint16_t port = port_argument(argv, ftp_control_port);
  tcp_listen(ftp_listener, port, {"ftpserv", server_stack_words, "421 System overloaded\n", serve});
  return 0;
}

int ftp_stop(Args) { return listener_stop(ftp_listener); }

void ftp_serve(int input, int output) {
  sock_set_mode(output, sock_mode::ascii);
  Owned<ftp_session> session = heap_new<ftp_session>();
  if (!session) return;
  session->input = input;
  session->output = output;
  socket_address peer;
  int length = address_length;
  if (sock_get_peer_name(output, &peer, &length) == 0 && length != 0)
    session->data_address.address = peer.address;
  session->data_address.port = ftp_data_port;
  log_event(output, "FTP  open");
  const std::string when(strip_newline(format_ctime(pc::now())));
  sock_printf(output, "220 %s FTP version %s ready at %s\n", host_name.value_or("").c_str(),
              release::version_text, when.c_str());
  for (;;) {
    sock_flush(output);
    const auto line = read_command(*session);
    if (!line || !execute(*session, *line)) break;
  }
  sock_flush(output);
  log_event(output, "FTP  close");
}

}  // namespace mirt
