// The FTP server's control connection.

#include "zorv/services/ftp/server.h"

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/access.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/files/users.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/ftp/commands.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 512;
constexpr int server_stack_words = 2048;

/// A command line: the word as the table spells it, and the rest.
struct FtpLine {
  const char* word;
  std::string argument;
};

void reply(const ftp_server_session& session, std::string_view text) {
  sock_put_string(session.control, text);
}

void reply_denied(const ftp_server_session& session) { reply(session, "550 Permission denied\n"); }
void reply_unknown(const ftp_server_session& session) { reply(session, "500 Unknown command\n"); }

void reply_done(const ftp_server_session& session, const FtpLine& line) {
  sock_printf(session.control, "250 %s command successful\n", line.word);
}

void reply_failure(const ftp_server_session& session, const char* text, const std::string& path) {
  sock_printf(session.control, "%s \"%s\": %s\n", text, path.c_str(), std::strerror(errno));
}

void reply_cannot_list(const ftp_server_session& session, const std::string& path) {
  reply_failure(session, "553 Can't read directory", path);
}
void reply_cannot_create(const ftp_server_session& session, const std::string& path) {
  reply_failure(session, "553 Can't create", path);
}

/// Sends the file, if there is one, as the first lines of a reply.
void ftp_reply_file(const ftp_server_session& session, int code, const std::string& path) {
  pc::File file = fopen_guarded(path, "r");
  if (!file) return;
  while (const auto line = file.read_line(longest_line)) {
    sock_printf(session.control, "%d- %s\n", code, std::string(strip_eol(*line)).c_str());
  }
}

/// The argument's full path, if the user has that access to it; else the client is told. An absolute path
/// that may not be read is tried again inside the user's first granted path.
std::optional<std::string> ftp_path_check(const ftp_server_session& session, FileAccess access,
                                          const FtpLine& line) {
  std::string path = path_make_full(session.directory, line.argument);
  if (file_name_check(session.granted_paths, access, path)) return path;
  if (access == FileAccess::read && line.argument.starts_with('/')) {
    path = path_make_full(first_path_token(session.granted_paths), line.argument.substr(1));
    if (file_name_check(session.granted_paths, access, path)) return path;
  }
  reply_denied(session);
  return std::nullopt;
}

void on_user(ftp_server_session& session, const FtpLine& line) {
  session.user = line.argument;
  session.logged_in = false;
  const auto rights = user_permissions_lookup(line.argument, "", PermissionWord::ftpperm);
  if (rights && rights->anonymous)
    reply(session, "331- Anonymous login OK. Please give e-mail address as password!\n");
  reply(session, "331 Enter PASS command\n");
}

void ftp_login(ftp_server_session& session, const FtpLine& line) {
  if (!session.user) return reply(session, "503 Login with USER first.\n");
  const bool quiet = line.argument.starts_with('-');
  const std::string password = line.argument.substr(quiet ? 1 : 0);
  const auto rights = user_permissions_lookup(*session.user, password, PermissionWord::ftpperm);
  session.quiet = rights && quiet;
  if (!rights) return reply_denied(session);

  session.logged_in = true;
  session.granted_paths = rights->granted_paths;
  session.directory = first_path_token(rights->granted_paths);
  if (!quiet) ftp_reply_file(session, 230, path_make_full(session.directory, "message.ftp"));
  if (rights->anonymous) {
    reply(session, "230 Logged in as anonymous, restrictions apply\n");
    log_event(session.control, "%s logged in, ID %s", session.user->c_str(), password.c_str());
  } else {
    sock_printf(session.control, "230 %s logged in\n", session.user->c_str());
    log_event(session.control, "%s logged in", session.user->c_str());
  }
}

void on_account(ftp_server_session& session, const FtpLine&) {
  reply(session, "502 Command not yet implemented\n");
}

void on_type(ftp_server_session& session, const FtpLine& line) {
  const auto type = parse_ftp_type(line.argument);
  if (!type) return reply(session, "501 Unknown type \"" + line.argument + "\"\n");
  std::string shown = line.argument;
  if (type == FtpType::logical) {
    shown.erase(0, shown.find(' ') + 1);
    if (!shown.starts_with('8')) return reply(session, "501 Only logical bytesize 8 supported\n");
  }
  session.type = *type;
  sock_printf(session.control, "200 Type %s OK\n", shown.c_str());
}

template <Listing form>
void on_list(ftp_server_session& session, const FtpLine& line) {
  const auto path = ftp_path_check(session, FileAccess::read, line);
  if (!path) return;
  pc::File listing = dir_listing_to_socket(*path, form);
  if (!listing) return reply_cannot_list(session, *path);
  ftp_send_file(session, {line.word, *path}, std::move(listing));
}

void on_change_directory(ftp_server_session& session, const FtpLine& line) {
  const auto path = ftp_path_check(session, FileAccess::read, line);
  if (!path) return;
  const auto info = pc::file_info(*path);
  if (!info) return reply_cannot_list(session, *path);
  if (!info->is_directory) return reply(session, "550 Not a directory: " + *path + "\n");
  session.directory = *path;
  if (!session.quiet) ftp_reply_file(session, 250, path_make_full(*path, "desc.ftp"));
  reply_done(session, line);
}

void remove_entry(ftp_server_session& session, const FtpLine& line, bool (*remove)(std::string_view),
                  const char* logged) {
  const auto path = ftp_path_check(session, FileAccess::modify, line);
  if (!path) return;
  if (!remove(*path)) return reply(session, strprintf("550 Delete failed: %s\n", std::strerror(errno)));
  log_event(session.control, "%s %s", logged, path->c_str());
  reply_done(session, line);
}

void on_delete(ftp_server_session& session, const FtpLine& line) {
  remove_entry(session, line, pc::remove_file, "DELE");
}

void on_remove_directory(ftp_server_session& session, const FtpLine& line) {
  remove_entry(session, line, pc::remove_directory, "RMD");
}

void on_make_directory(ftp_server_session& session, const FtpLine& line) {
  const auto path = ftp_path_check(session, FileAccess::create, line);
  if (!path) return;
  if (!pc::make_directory(*path)) return reply_cannot_create(session, *path);
  log_event(session.control, "MKD %s", path->c_str());
  reply(session, "200 MKD ok\n");
}

void on_help(ftp_server_session& session, const FtpLine&);

void on_quit(ftp_server_session& session, const FtpLine&) { reply(session, "221 Goodbye!\n"); }

enum class Start { afresh, append, resume };

template <Start start>
void on_retrieve(ftp_server_session& session, const FtpLine& line) {
  const auto path = ftp_path_check(session, FileAccess::read, line);
  if (!path) return;
  const bool ascii = session.type == FtpType::ascii;
  pc::File file = fopen_guarded(*path, ascii ? "rt" : "rb");
  if (!file) return reply_failure(session, "550 Can't read file", *path);
  log_event(session.control, "%s %s", line.word, path->c_str());
  FtpRequest request{line.word, *path, start == Start::resume};
  if (ascii && file_is_binary(file))
    request.warning = strprintf("150-Warning: type is ASCII and %s appears to be binary\n", path->c_str());
  ftp_send_file(session, request, std::move(file));
}

template <Start start>
void on_store(ftp_server_session& session, const FtpLine& line) {
  const bool afresh = start == Start::afresh;
  const auto path = ftp_path_check(session, afresh ? FileAccess::create : FileAccess::modify, line);
  if (!path) return;
  pc::File file =
      fopen_guarded(*path, std::string(afresh ? "w" : "a+") + (session.type == FtpType::ascii ? 't' : 'b'));
  if (!file) return reply_cannot_create(session, *path);
  log_event(session.control, "%s %s", line.word, path->c_str());
  ftp_receive_file(session, {line.word, *path, start == Start::resume}, std::move(file));
}

void on_port(ftp_server_session& session, const FtpLine& line) {
  const auto target = parse_host_port(line.argument);
  if (!target) return reply(session, "501 Bad port syntax\n");
  // Or the node could be made to call any host with text of the client's choosing (RFC 2577).
  if (target->address != session.client_address) return reply_denied(session);
  session.data_port = target->port;
  sock_close(session.passive);
  reply(session, "200 Port command okay\n");
}

void on_passive(ftp_server_session& session, const FtpLine&) {
  session.passive = sock_create(Family::internet, SocketKind::stream);
  const auto own = sock_get_local_name(session.control);
  if (!own || sock_listen(session.passive, false) != 0) {
    sock_close(session.passive);
    return reply(session, "425 Data connection reset\n");
  }
  reply(session, "227 Entering Passive Mode. " +
                     format_host_port(own->address, sock_get_local_name(session.passive)->port) + "\n");
}

void on_print_directory(ftp_server_session& session, const FtpLine&) {
  sock_printf(session.control, "257 \"%s\" is current directory\n", session.directory.c_str());
}

void on_nothing(ftp_server_session& session, const FtpLine&) { reply(session, "200 Ok\n"); }

/// For STRU and MODE, of which the server knows one each.
template <char supported>
void on_choice(ftp_server_session& session, const FtpLine& line) {
  if (to_upper(line.argument[0]) == supported) return on_nothing(session, line);
  reply(session, "500 Unsupported command or option\n");
}

void on_system(ftp_server_session& session, const FtpLine&) {
  sock_printf(session.control, "215 MSDOS Type: L8 Version: ZORV%s\n", version_text);
}

void on_size(ftp_server_session& session, const FtpLine& line) {
  const auto path = ftp_path_check(session, FileAccess::read, line);
  if (!path) return;
  if (pc::File file = fopen_guarded(*path, "rb"))
    return reply(session, "213 " + std::to_string(file.size()) + "\n");
  sock_printf(session.control, pc::file_info(*path) ? "550 %s: not a plain file\n" : "550 %s: No such file\n",
              path->c_str());
}

void on_compress(ftp_server_session& session, const FtpLine& line) {
  const LzwTerms terms = parse_lzw_terms(line.argument);
  session.compress_next.reset();
  if (!ftp_server_settings.lzw || !terms.valid()) return reply_unknown(session);
  session.compress_next = terms;
  sock_printf(session.control, "299 %d %d LZW OK\n", terms.bits, terms.mode);
}

enum class Kind { before_login, ordinary, transfer };

struct FtpCommand {
  const char* word;  ///< a line need only begin with it
  void (*handler)(ftp_server_session&, const FtpLine&);
  Kind kind = Kind::ordinary;
};

constexpr FtpCommand ftp_server_commands[] = {
    {"USER", on_user, Kind::before_login},
    {"ACCT", on_account},
    {"PASS", ftp_login, Kind::before_login},
    {"TYPE", on_type},
    {"LIST", on_list<Listing::full>, Kind::transfer},
    {"CWD", on_change_directory},
    {"DELE", on_delete},
    {"HELP", on_help, Kind::before_login},
    {"QUIT", on_quit, Kind::before_login},
    {"RETR", on_retrieve<Start::afresh>, Kind::transfer},
    {"STOR", on_store<Start::afresh>, Kind::transfer},
    {"PORT", on_port},
    {"NLST", on_list<Listing::names>, Kind::transfer},
    {"PWD", on_print_directory},
    {"XPWD", on_print_directory},
    {"MKD ", on_make_directory},
    {"XMKD", on_make_directory},
    {"XRMD", on_remove_directory},
    {"RMD ", on_remove_directory},
    {"STRU", on_choice<'F'>},
    {"MODE", on_choice<'S'>},
    {"RSME", on_retrieve<Start::resume>, Kind::transfer},
    {"RPUT", on_store<Start::resume>, Kind::transfer},
    {"NOOP", on_nothing},
    {"SYST", on_system},
    {"PASV", on_passive},
    {"SIZE", on_size},
    {"APPE", on_store<Start::append>, Kind::transfer},
    {"XLZW", on_compress},
};

void on_help(ftp_server_session& session, const FtpLine&) {
  constexpr size_t per_line = 8;
  std::string text = "214-The following commands are recognized.\n";
  size_t count = 0;
  for (const FtpCommand& command : ftp_server_commands) {
    text += strprintf("   %s", command.word);
    if (++count % per_line == 0 || count == std::size(ftp_server_commands)) text += '\n';
  }
  reply(session, text + "214 Report problems to sysop@" + station.hostname + "\n");
}

/// Reads and carries out one command. False when the session is over.
bool serve_command(ftp_server_session& session) {
  const auto text = read_text_line(session.control, longest_line, ftp_server_settings.tdisc);
  if (!text) return false;
  const std::string_view line = text->c_str();

  for (const FtpCommand& command : ftp_server_commands) {
    if (!starts_with_nocase(line, command.word)) continue;
    if (command.kind != Kind::before_login && !session.logged_in) {
      reply(session, "530 Please log in with USER and PASS\n");
    } else {
      command.handler(session,
                      {command.word, std::string(skip_white(line.substr(std::strlen(command.word))))});
    }
    // Even a refused transfer uses up the offer, or a later one would be compressed at this end alone.
    if (command.kind == Kind::transfer) session.compress_next.reset();
    return command.handler != on_quit;
  }
  reply_unknown(session);
  return true;
}

void serve_client(ftp_server_session& session) {
  const Counted server(status_counts.ftp);
  log_event(session.control, "open FTP");
  sock_printf(session.control, "220- %s, ZORV FTP version %s\n", station.hostname.c_str(), version_text);
  ftp_reply_file(session, 220, paths.Ftpmotd);
  reply(session, "220  Ready on " + format_ctime(pc::now()));
  while (serve_command(session)) continue;
}

void ftp_server(Socket connection) {
  take_over_connection(connection);
  ftp_server_session session{
      .control = connection,
      .client_address = sock_get_peer_name(connection).value_or(socket_address{}).address};
  if (const int count = status_counts.ftp;
      ftp_server_settings.max_servers != 0 && count >= ftp_server_settings.max_servers) {
    log_event(connection, "denied FTP access (ftpmax)");
    sock_printf(connection, "421 Too many users (%d), try again later\n", count);
  } else {
    serve_client(session);
  }
  log_event(connection, "close FTP");
}

}  // namespace

int ftp_start_command(Args argv) {
  return tcp_server_start(port_argument(argv, ftp_port), "FTP Server", ftp_server, server_stack_words);
}

int ftp_stop_command(Args argv) { return tcp_server_stop(port_argument(argv, ftp_port)); }

int ftptdisc_command(Args argv) {
  return param_set_long(ftp_server_settings.tdisc, "Ftp redundancy timer (sec)", argv);
}

int ftpmaxservers_command(Args argv) {
  return param_set_int(ftp_server_settings.max_servers, "Max. concurrent FTP servers", argv);
}

int ftpslzw_command(Args argv) { return param_set_bool(ftp_server_settings.lzw, "FTP server lzw", argv); }

}  // namespace zorv
