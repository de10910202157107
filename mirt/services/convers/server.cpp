// The two listeners, the process of each connection, and "cperm", which keeps the permanent host links
// of the configuration file up.

#include <algorithm>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/lzw.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/ip.h"
#include "mirt/services/convers/convers.h"
#include "platform/clock.h"
#include "platform/drive.h"

namespace mirt {
namespace {

constexpr uint16_t convers_port = 3600;
constexpr uint16_t xconvers_port = 3601;
constexpr int server_stack_words = 2048;
constexpr int cperm_stack_words = 1024;
constexpr size_t line_size = 2048;
constexpr size_t word_limit = 79;
constexpr int32_t longest_delay_seconds = 10800;

server_listener plain_listener;
server_listener compressing_listener;
Weak<process_record> cperm;

void start_cperm() {
  if (!cperm) cperm = proc_create("cperm", cperm_stack_words, cperm_process);
}

void serve_plain(Socket connection) { convers_server(std::move(connection), false); }
void serve_compressed(Socket connection) { convers_server(std::move(connection), true); }

int run_listener(server_listener& listener, Args argv, bool compressed) {
  if (listener.socket != -1) return 0;
  proc_signal_event(current_process);
  proc_rename(current_process, compressed ? "XConv listener" : "Convers listener");
  const uint16_t port = port_argument(argv, compressed ? xconvers_port : convers_port);
  // A caller that the heap has no room for is shut out without a word.
  const tcp_service service{compressed ? "xconversd" : "conversd", server_stack_words, "",
                            compressed ? serve_compressed : serve_plain, start_cperm};
  return tcp_listen(listener, port, service);
}

int stop_listener(server_listener& listener, const server_listener& other) {
  listener_stop(listener);
  if (other.socket == -1 && cperm) proc_kill(cperm);
  return 0;
}

std::vector<std::string> config_words(std::string_view line) {
  std::vector<std::string> words;
  for (;;) {
    line = skip_white(line);
    if (line.empty()) break;
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    words.push_back(to_lower(line.substr(0, std::min(end, word_limit))));
    line = line.substr(end);
  }
  return words;
}

/// The own host name, when none is set, and the links that are not known yet.
void read_configuration() {
  pc::File file = pc::open(node_path(NodePath::convers_cfg), "r");
  if (!file) return;
  bool first = true;
  while (const auto read = file.read_line()) {
    std::string_view line = strip_newline(*read);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    const std::vector<std::string> words = config_words(line);
    if (words.empty()) continue;
    if (first) {
      first = false;
      if (!convers_host_name) convers_host_name = words[0];
      continue;
    }
    if (words.size() < 2) continue;
    const bool known =
        std::any_of(convers_links.begin(), convers_links.end(),
                    [&words](const Owned<convers_link>& link) { return link->host == words[0]; });
    if (known) continue;
    Owned<convers_link> link = heap_new<convers_link>();
    if (!link) return;
    link->host = words[0];
    link->type = words[1];
    if (words.size() > 2) link->login = words[2];
    convers_links.push_back(std::move(link));
  }
}

/// One attempt on a link that is due. May wait.
void dial(convers_link& due) {
  due.attempts++;
  due.delay = std::min(due.delay * 2, longest_delay_seconds);
  due.next_attempt = pc::now() + due.delay;
  const char kind = due.type.empty() ? '\0' : due.type[0];
  if (kind != 't' && kind != 'x') return;
  const Weak<convers_link> link = &due;
  const std::string host = due.host;
  const uint32_t address = lookup_host_address(host);
  if (!link || address == 0 || link->connection) return;
  Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!s) return;
  const socket_address far{.port = kind == 'x' ? xconvers_port : convers_port, .address = address};
  if (sock_connect(s, &far, 16) == -1) return;
  // The far end may have dialled us meanwhile, and won.
  if (!link || link->connection) return;
  link->socket = s.number();
  const bool compressed = kind == 'x';
  if (!proc_create("permlink", server_stack_words,
                   [s, compressed, link]() mutable { convers_server(std::move(s), compressed, link); }))
    link->socket = 0;
}

/// Lets go of the connection's record when its process ends, also when it is killed.
class ConnectionEnd {
 public:
  ConnectionEnd(convers_connection* connection, Weak<convers_link> link, int socket)
      : connection_(connection), link_(std::move(link)), socket_(socket) {}
  ConnectionEnd(const ConnectionEnd&) = delete;
  ConnectionEnd& operator=(const ConnectionEnd&) = delete;
  ~ConnectionEnd() {
    if (!ended_) {
      const NoWait only_queue;
      end();
    }
  }

  /// Leaves, and purges. May wait.
  void end() {
    ended_ = true;
    if (convers_connection* connection = connection_) convers_user_quit_command(*connection, connection);
    convers_purge_connections();
    if (link_ && link_->socket == socket_) link_->socket = 0;
  }

 private:
  Weak<convers_connection> connection_;
  Weak<convers_link> link_;
  int socket_;
  bool ended_ = false;
};

}  // namespace

int convers_start(Args argv) { return run_listener(plain_listener, argv, false); }
int xconvers_start(Args argv) { return run_listener(compressing_listener, argv, true); }
int convers_stop(Args) { return stop_listener(plain_listener, compressing_listener); }
int xconvers_stop(Args) { return stop_listener(compressing_listener, plain_listener); }

void convers_server(Socket s, bool compressed, Weak<convers_link> link) {
  sock_set_owner(s, current_process);
  sock_set_mode(s, sock_mode::binary);
  convers_connection* made = convers_new_connection();
  if (!made) {
    if (link && link->socket == s.number()) link->socket = 0;
    return;
  }
  made->socket = s.number();
  made->compressed = compressed;
  made->process = current_process;
  const Weak<convers_connection> self = made;
  ConnectionEnd ending(made, link, s.number());
  if (compressed) lzw_init(s, lzw_bits_setting, lzw_mode_setting);

  if (link && link->socket == s.number()) {
    link->connection = made;
    const std::string login = link->login;
    if (!login.empty()) convers_send(made, login + "\n");
    if (self)
      convers_send(made,
                   "/\xff\x80"
                   "HOST " +
                       convers_own_host_name() + "\n");
  }
  socket_address peer;
  int length = sizeof peer;
  if (self && sock_get_peer_name(s, &peer, &length) == 0 && peer.address != ip_address)
    convers_send(made, "\npse login with '/n <call>'\n\n");

  std::string line;
  while (self && self->type != convers_type::closed) {
    if (sock_read_line(s, &line, line_size) == -1) break;
    if (!self || self->type == convers_type::closed) break;
    self->bytes_received = static_cast<uint16_t>(self->bytes_received + line.size());
    const size_t end = line.find_first_of("\r\n");
    convers_execute_line(*self, std::string_view(line).substr(0, end));
  }
  ending.end();
}

void cperm_process() {
  read_configuration();
  for (const Owned<convers_link>& link : convers_links) convers_link_reset(*link);
  for (;;) {
    proc_sleep_ms(1000);
    const std::time_t now = pc::now();
    // Dialling waits, and the list may change meanwhile.
    std::vector<Weak<convers_link>> due;
    for (const Owned<convers_link>& link : convers_links)
      if (!link->connection && link->socket == 0 && now >= link->next_attempt) due.emplace_back(link.get());
    for (const Weak<convers_link>& link : due)
      if (link) dial(*link);
  }
}

}  // namespace mirt
