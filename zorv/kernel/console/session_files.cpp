// `record` and `upload`: a session's output into a file, and a file into its connection.

#include <cerrno>
#include <cstring>

#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

int no_session() {
  out_put_string("No current session\n");
  return 1;
}

/// Returns what there is to complain of.
std::string stop_recording(session_entry& session) {
  pc::File file = std::exchange(session.record_file, {});
  if (!file) return "";
  const std::string name = file.path();
  return file.close() ? "" : strprintf("Can't write %s: %s\n", name.c_str(), std::strerror(errno));
}

std::string start_recording(session_entry& session, const std::string& name) {
  session.record_file = fopen_guarded(name, "ab");
  return session.record_file ? "" : strprintf("Can't open %s: %s\n", name.c_str(), std::strerror(errno));
}

/// Lets a socket fill its packets, in place of sending each line by itself.
class WholePackets {
 public:
  explicit WholePackets(int socket)
      : socket_(socket), flush_char_(sock_set_flush_char(socket, no_flush_char)) {}
  WholePackets(const WholePackets&) = delete;
  WholePackets& operator=(const WholePackets&) = delete;
  ~WholePackets() { sock_set_flush_char(socket_, flush_char_); }

 private:
  int socket_;
  int flush_char_;
};

void upload(pc::File& file, const Socket& network) {
  constexpr size_t longest_line = 511;
  const WholePackets whole_packets(network);
  while (const auto line = file.read_line(longest_line)) {
    if (sock_put_string(network, *line) < 0) break;
  }
  sock_flush(network);
}

int start_upload(session_entry& session, const std::string& name) {
  const auto file = std::make_shared<pc::File>(fopen_guarded(name, "rt"));
  if (!*file) {
    out_printf("Can't read %s: %s\n", name.c_str(), std::strerror(errno));
    return 1;
  }
  proc_kill(session.uploader);
  session.upload_name = name;
  session.uploader =
      proc_create("upload", 1024, [file, network = session.network] { upload(*file, network); });
  return session.uploader ? 0 : 1;
}

}  // namespace

int record_command(Args argv, session_entry* previous) {
  if (!previous) return no_session();
  std::string complaints;
  if (argv.size() > 1) {
    complaints = stop_recording(*previous);
    if (argv[1] != "off") complaints += start_recording(*previous, argv[1]);
  }
  const pc::File& file = previous->record_file;
  out_put_string(complaints + (file ? "Recording into " + file.path() + "\n" : "Recording off\n"));
  return 0;
}

int upload_command(Args argv, session_entry* previous) {
  if (!previous) return no_session();
  if (argv.size() < 2) {
    out_put_string(previous->uploader ? "Uploading " + previous->upload_name + "\n" : "Uploading off\n");
    return 0;
  }
  if (argv[1] != "stop") return start_upload(*previous, argv[1]);
  proc_kill(previous->uploader);
  return 0;
}

}  // namespace zorv
