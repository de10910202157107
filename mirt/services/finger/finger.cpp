// The finger server, which answers from one text file per user in the finger directory.

#include "mirt/services/finger/finger.h"

#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr int listener_clone = 1;
constexpr int fingerd_stack_words = 1024;
constexpr uint16_t finger_port = 79;
constexpr size_t query_size = 80;

int finger_listener = -1;
uint32_t finger_generation = 0;

}  // namespace

int finger_start(Args argv) {
  if (finger_listener != -1) return 0;
  proc_become_listener("Finger listener");
  socket_address local;
  local.port = argv.size() > 1 ? static_cast<uint16_t>(string_to_long(argv[1])) : finger_port;
  const int s = sock_create(sock_family::internet, sock_kind::stream);
  if (s == -1) return -1;
  if (sock_bind(s, &local, 16) == -1 || sock_listen(s, listener_clone) == -1) {
    sock_close(s);
    return -1;
  }
  finger_listener = s;
  const uint32_t me = ++finger_generation;
  for (;;) {
    const int connection = sock_accept(s);
    if (connection == -1) break;
    if (!proc_create("fingerd", fingerd_stack_words, [connection] { finger_server(connection); }))
      sock_close(connection);
  }
  if (finger_listener == s && finger_generation == me) {
    finger_listener = -1;
    sock_close(s);
  }
  return 0;
}

int finger_stop(Args) {
  if (finger_listener == -1) return 0;
  const int s = finger_listener;
  finger_listener = -1;
  sock_close(s);
  return 0;
}

void finger_server(int number) {
  const Socket s = Socket::adopt(number);
  sock_set_mode(s, sock_mode::ascii);
  sock_set_owner(s, current_process);
  log_event(s, "FING open");
  std::string query;
  pc::File answer;
  if (sock_read_line(s, &query, query_size) != -1) {
    query = std::string(strip_newline(query));
    const std::string directory = path_make_full(node_path(NodePath::finger), "");
    if (!query.empty()) {
      // Only a file inside the directory answers: a path that climbs out, or names its neighbour, does not.
      const std::string path = path_make_full(directory, query);
      if (!path.starts_with(directory + "/") || path.size() == directory.size() + 1) {
        sock_put_string(s, "Invalid user name\n");
      } else if (answer = pc::open(path, "r"); !answer) {
        sock_printf(s, "Unknown user '%s'\n", query.c_str());
      }
    } else if (answer = dir_listing_tmpfile(directory, dir_form::names); answer) {
      sock_put_string(s, "Known users on this system:\n");
    } else {
      sock_put_string(s, "No finger information available\n");
    }
  }
  if (answer) send_file_over_socket(answer, s, false, 0);
  sock_flush(s);
  log_event(s, "FING close");
}

}  // namespace mirt
