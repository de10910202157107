#include "mirt/kernel/files/log.h"

#include <cstdarg>

#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "platform/clock.h"

namespace mirt {
namespace {

struct NodeLog {
  pc::File file;
  std::string name;
};

NodeLog& node_log() {
  static NodeLog log;
  return log;
}

}  // namespace

void log_event(int socket, const char* format, ...) {
  NodeLog& log = node_log();
  if (!log.file) return;
  std::string line = format_ctime(pc::now());
  line.pop_back();
  socket_address peer;
  int length = 16;
  if (socket != -1 && sock_get_peer_name(socket, &peer, &length) == 0 && length > 0) {
    line += " " + sock_address_text(peer);
  }
  va_list arguments;
  va_start(arguments, format);
  line += " - " + vstrprintf(format, arguments) + "\n";
  va_end(arguments);
  log.file.write(line);
  log.file.commit();
}

int log_command(Args argv) {
  NodeLog& log = node_log();
  if (argv.size() < 2) {
    if (log.file) {
      out_printf("Logging to %s\n", log.name.c_str());
    } else {
      out_put_string("Logging off\n");
    }
    return 0;
  }
  log.file = pc::File();
  log.name.clear();
  if (argv[1] == "off") return 0;
  pc::File file = open_file_logged(argv[1], "at+", 0, true);
  if (!file) return -1;
  log.file = std::move(file);
  log.name = argv[1];
  log_event(-1, "Startup %s", format_ctime(node_start_time).c_str());
  return 0;
}

}  // namespace mirt
