// The FTP client's session: connecting, logging in, and the dialogue with the user.

#include "zorv/services/ftp/client.h"

#include "platform/machine.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/console_client.h"
#include "zorv/services/ftp/commands.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 256;

namespace reply_code {
constexpr int lost = -1;
constexpr int none = 0;
constexpr int system_type = 215;
constexpr int ready = 220;
constexpr int logged_in = 230;
constexpr int need_password = 331;
constexpr int first_refusal = 400;
}  // namespace reply_code

std::optional<std::string> ftp_read_line(ftp_client_session& client, const std::string& prompt) {
  if (sock_queue_length(client.session.input, Queue::input) == 0) out_put_string(prompt);
  out_flush();
  std::string line;
  if (sock_read_line(client.session.input, line, longest_line) == -1) return std::nullopt;
  if (client.session.echo) session_record(client.session, line);
  return std::string(strip_eol(line));
}

/// The user that the login file has for this host. Its password, if it has one, is stored.
std::optional<std::string> look_up_login(ftp_client_session& client) {
  pc::File file = fopen_guarded(paths.Hostfile, "r");
  if (!file) return std::nullopt;
  while (const auto line = file.read_line()) {
    const auto words = split_words(*line);
    if (line->starts_with('#') || words.size() < 2 || words[0] != client.session.name) continue;
    if (words.size() > 2) client.stored_password = words[2];
    return words[1] == "*" ? "anonymous" : words[1];
  }
  return std::nullopt;
}

int send_user(ftp_client_session& client) {
  auto user = look_up_login(client);
  if (!user) {
    const auto usual = pc::environment("USER");
    user = ftp_read_line(client,
                         usual ? strprintf("Enter user name (%s): ", usual->c_str()) : "Enter user name: ");
    if (!user) return reply_code::lost;
    if (user->empty()) user = usual;
  }
  if (user) return ftp_send_command(client, "USER " + *user);
  out_put_string("No username sent\n");
  return reply_code::none;
}

int send_password(ftp_client_session& client) {
  auto password = std::exchange(client.stored_password, std::nullopt);
  if (!password) {
    const Override unseen(client.session.echo, false);
    password = ftp_read_line(client, "Password: ");
    if (!password) return reply_code::lost;
    out_put_char('\n');
  }
  if (!password->empty()) return ftp_send_command(client, "PASS " + *password);
  out_put_string("Password must be provided.\nLogin failed.\n");
  return reply_code::none;
}

int note_system_type(ftp_client_session& client) {
  std::string_view text = client.last_reply;
  next_word(text, " ");
  if (starts_with_nocase(text, "MSDOS")) {
    client.wanted.type = FtpType::image;
    out_put_string("Defaulting to binary mode transfers\n");
  }
  return reply_code::none;
}

int run_next_command(ftp_client_session& client, pc::File& script) {
  if (!sock_state_text(client.session.network)) return reply_code::lost;
  const auto line = script ? script.read_line(longest_line) : ftp_read_line(client, "ftp> ");
  if (!line) return reply_code::lost;
  if (const int result = ftp_run_command(client, *line); result != -1) return result;
  const Override shown(client.verbosity, std::max(client.verbosity, ftp_verbosity::replies));
  return ftp_send_command(client, std::string(strip_eol(*line)));
}

/// The last reply decides what happens next, so a USER that is typed later also leads to a password.
void converse(ftp_client_session& client, int code, pc::File& script) {
  while (code != reply_code::lost) {
    switch (code) {
      case reply_code::ready: code = send_user(client); break;
      case reply_code::need_password: code = send_password(client); break;
      case reply_code::logged_in:
        out_put_string("ftp> syst\n");
        code = ftp_send_command(client, "SYST");
        break;
      case reply_code::system_type: code = note_system_type(client); break;
      default: code = run_next_command(client, script);
    }
  }
}

/// Returns whether the commands came from a file, so that nobody is there to press a key.
bool run_session(session_entry& session, const socket_address& server, Args argv) {
  ftp_client_session client{.session = session};
  const Override<std::any> for_abort(session.client, &client);
  sock_set_mode(session.network, SocketMode::ascii);
  sock_set_flush_char(session.network, no_flush_char);
  out_printf("Trying %s...\n", sock_address_text(server).c_str());
  out_printf("Local Directory - %s\n", client.local.current.c_str());
  if (sock_connect(session.network, server) != 0) return false;
  out_printf("FTP session %u connected to %s\n", session.number, session.name.c_str());

  const int greeting = ftp_read_reply(client);
  if (greeting >= reply_code::first_refusal) return false;
  pc::File script;
  if (argv.size() > 2 && !(script = fopen_guarded(argv[2], "rt"))) return false;
  converse(client, greeting, script);
  return argv.size() > 2;
}

}  // namespace

int ftp_read_reply(ftp_client_session& client, int lowest_code) {
  const int control = client.session.network;
  sock_flush(control);
  for (std::string line; sock_read_line(control, line, longest_line) != -1;) {
    client.last_reply = strip_eol(line);
    const int code = parse_decimal(line);
    if (code >= reply_code::first_refusal || client.verbosity >= ftp_verbosity::replies)
      out_put_string(client.last_reply + "\n");
    if (code >= lowest_code && (line.size() < 4 || line[3] != '-')) return code;
  }
  return reply_code::lost;
}

int ftp_send_command(ftp_client_session& client, const std::string& line) {
  sock_put_string(client.session.network, line + "\n");
  return ftp_read_reply(client);
}

int ftp_command(Args argv) {
  if (!at_console()) return 0;
  const Session session = open_client_session(argv[1], SessionType::ftp);
  if (!session) return 1;
  const auto address = resolve_server(argv[1]);
  if (!address || !create_network_socket(*session, Family::internet)) {
    wait_for_enter();
    return 1;
  }

  const bool scripted = run_session(*session, internet_address(*address, ftp_port), argv);
  const char* reason = sock_close_reason_text(session->network);
  out_printf("FTP session %u closed: %s\n", session->number, reason ? reason : "EOF");
  sock_close(session->network);
  if (!scripted) wait_for_enter();
  return 0;
}

int abort_command(Args argv, session_entry* previous) {
  session_entry* session = session_named_by(argv, previous);
  auto* const* held = session ? std::any_cast<ftp_client_session*>(&session->client) : nullptr;
  if (!held) {
    out_put_string("Not an active FTP session\n");
    return 1;
  }
  ftp_client_session& client = **held;
  if (client.direction == FtpDirection::none) {
    out_put_string("No active transfer\n");
    return 1;
  }
  client.aborted = true;
  sock_shutdown(session->second_socket,
                client.direction == FtpDirection::sending ? Shutdown::sending : Shutdown::abort);
  return 0;
}

}  // namespace zorv
