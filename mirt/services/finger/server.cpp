// The finger server, which answers from one text file per user in the finger directory.

#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/finger/finger.h"

namespace mirt {
namespace {

constexpr int fingerd_stack_words = 1024;
constexpr uint16_t finger_port = 79;
constexpr size_t query_size = 80;

server_listener finger_listener;

}  // namespace

int finger_start(Args argv) {
  if (finger_listener.socket != -1) return 0;
  proc_become_listener("Finger listener");
  const uint16_t port = port_argument(argv, finger_port);
  // A query is answered whatever the heap holds.
  return tcp_listen(finger_listener, port, {"fingerd", fingerd_stack_words, nullptr, finger_server});
}

int finger_stop(Args) { return listener_stop(finger_listener); }

void finger_server(Socket s) {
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
