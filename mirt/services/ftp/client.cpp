// The FTP client's session: connecting, logging in, and the dialogue with the operator.

#include "mirt/services/ftp/client.h"

#include <cstdlib>

#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"

namespace mirt {

int ftp_initial_type = ftp_type::ascii;
int ftp_initial_byte_size = 8;

namespace {

constexpr size_t longest_reply = 256;
constexpr size_t longest_typed = 256;
constexpr int address_length = 16;

namespace reply_code {
constexpr int lost = -1;
constexpr int ready = 220;
constexpr int need_password = 331;
constexpr int first_refusal = 400;
}  // namespace reply_code

/// The user for the host in the login file, with its password kept in the client; none when the file
/// has no line for it. A last line without its line end is not seen.
std::optional<std::string> login_file_user(ftp_client& client) {
  pc::File file = open_file_logged(node_path(NodePath::vek_rc), "r", 0, false);
  if (!file) return std::nullopt;
  while (const auto line = file.read_line(1024)) {
    if (line->empty() || line->back() != '\n') break;
    if (line->front() == '#') continue;
    std::vector<std::string> words;
    for (size_t at = 0; at < line->size();) {
      const size_t start = line->find_first_not_of(" \t\r\n", at);
      if (start == std::string::npos) break;
      const size_t end = line->find_first_of(" \t\r\n", start);
      words.push_back(line->substr(start, end - start));
      at = end;
    }
    if (words.size() < 2 || words[0] != client.session->name) continue;
    if (words[1] == "*") {
      client.password = release::mirt4 ? "guest" : "anonymous";
    } else if (words.size() > 2) {
      client.password = words[2];
    }
    return words[1];
  }
  return std::nullopt;
}

/// A line typed into the session, with its line end; none when the input has ended.
std::optional<std::string> read_typed(ftp_client& client) {
  std::string line;
  if (sock_read_line(client.session->input, &line, longest_typed) == -1) return std::nullopt;
  return line;
}

int send_line(ftp_client& client, const std::string& line) {
  sock_put_string(client.session->network, line);
  return ftp_read_reply(client);
}

int send_user(ftp_client& client) {
  if (const auto user = login_file_user(client)) return send_line(client, "USER " + *user + "\n");
  out_put_string("Enter user name: ");
  out_flush();
  const auto typed = read_typed(client);
  if (!typed) return reply_code::lost;
  if (*typed == "\n") return 0;
  return send_line(client, "USER " + *typed);
}

int send_password(ftp_client& client) {
  if (auto password = std::exchange(client.password, std::nullopt))
    return send_line(client, "PASS " + *password + "\n");
  out_put_string("Password: ");
  out_flush();
  session_entry& session = *client.session;
  const int16_t echo = std::exchange(session.echo, 0);
  const auto typed = read_typed(client);
  session.echo = echo;
  out_put_char('\n');
  if (!typed) return reply_code::lost;
  return send_line(client, "PASS " + *typed);
}

void converse(ftp_client& client, int code) {
  session_entry& session = *client.session;
  while (code != reply_code::lost && sock_state_text(session.network)) {
    if (code == reply_code::ready) {
      code = send_user(client);
    } else if (code == reply_code::need_password) {
      code = send_password(client);
    } else {
      if (sock_queue_length(session.input, 0) <= 0) {
        out_put_string("ftp> ");
        out_flush();
      }
      const auto typed = read_typed(client);
      if (!typed) return;
      code = ftp_run_line(client, *typed);
    }
  }
}

/// The server's address and port; none after the reason.
std::optional<socket_address> resolve_server(Args argv) {
  socket_address server;
  server.port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : ftp_control_port;
  out_printf("Resolving %s... ", argv[1].c_str());
  server.address = lookup_host_address(argv[1]);
  if (server.address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return std::nullopt;
  }
  return server;
}

/// Connects the session's control socket, and talks with the server until the connection ends.
void run_client(session_entry& session, const socket_address& server) {
  ftp_client client;
  client.session = &session;
  if (!release::mirt4) {
    client.type = ftp_initial_type;
    client.byte_size = ftp_initial_byte_size;
  }
  session.client = &client;
  const int control = session.network;
  sock_set_mode(control, sock_mode::ascii);
  sock_set_flush_char(control, no_flush_char);
  out_printf("Trying %s...\n", sock_address_text(server).c_str());
  if (sock_connect(control, &server, address_length) == 0) {
    out_printf("FTP session connected to %s\n", session.name.c_str());
    log_event(control, "FTP  connect");
    const int greeting = ftp_read_reply(client);
    if (greeting != -1 && greeting < reply_code::first_refusal) converse(client, greeting);
  }
  const char* reason = sock_close_reason_text(control);
  out_printf("FTP session closed: %s\n", reason ? reason : "EOF");
  session.client = nullptr;
  session.client_data_socket = -1;
  client.data = {};
  session.network = {};
}

}  // namespace

int ftp_read_reply(ftp_client& client, int lowest_code) {
  const int control = client.session->network;
  sock_flush(control);
  for (std::string line; sock_read_line(control, &line, longest_reply + 1) != -1; line.clear()) {
    const int code = std::atoi(line.c_str());
    if (code >= reply_code::first_refusal || client.verbose >= 2) {
      out_put_string(line);
      if (line.back() != '\n') out_put_char('\n');
    }
    if ((line.size() < 4 || line[3] != '-') && code >= lowest_code) return code;
  }
  return reply_code::lost;
}

int ftp_command(Args argv) {
  session_entry* const session = session_create(argv[1], SessionType::ftp, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  const std::optional<socket_address> server = resolve_server(argv);
  if (server) {
    session->network = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    if (!session->network) out_put_string("Can't create socket\n");
  }
  const bool ready = server && session->network;
  if (ready) run_client(*session, *server);
  wait_for_enter();
  session_free(session);
  return ready ? 0 : 1;
}

int abort_command(Args argv, session_entry* previous) {
  session_entry* session = argv.size() > 1 ? session_by_number(&argv[1]) : previous;
  if (!session || session->type != SessionType::ftp || !session->client) {
    out_put_string(release::mirt4 ? "Not an active FTP session\n" : "Not an FTP session!\n");
    return 1;
  }
  ftp_client& client = *static_cast<ftp_client*>(session->client);
  if (client.direction == ftp_direction::idle) {
    out_put_string("No active transfer\n");
    return 1;
  }
  sock_shutdown(client.data, client.direction == ftp_direction::sending ? 1 : 2);
  client.aborted = true;
  return 0;
}

}  // namespace mirt
