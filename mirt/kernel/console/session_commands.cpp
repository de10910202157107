#include <algorithm>
#include <vector>

#include "mirt/kernel/console/commands.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

int invalid_session() {
  out_put_string("Invalid session\n");
  return -1;
}

int queued(int socket, int direction) { return std::max(sock_queue_length(socket, direction), 0); }

std::string peer_text(int socket) {
  socket_address peer;
  int length = sizeof peer;
  if (socket == -1 || sock_get_peer_name(socket, &peer, &length) != 0 || length == 0) return "";
  return " (" + sock_address_text(peer) + ")";
}

std::string state_text(int socket) {
  const char* const state = socket == -1 ? nullptr : sock_state_text(socket);
  return state ? state : "Limbo!";
}

std::string describe(const session_entry& session) {
  const int network = session.network.number();
  const char* const type = session_type_name(session.type);
  std::string text = strprintf("%s%-3u%-4d", &session == previous_session ? "*" : " ",
                               static_cast<unsigned>(session_number(session)), network);
  text += strprintf("%-8s%6d%6d %-13s%s", type, queued(session.output, 0) + queued(network, 0),
                    queued(network, 1), state_text(network).c_str(), session.name.c_str());
  text += peer_text(network) + "\n";
  if (session.type == SessionType::ftp) {
    const int data = session.client_data_socket;
    text += strprintf("    %-4d%-8s%6d%6d %-13s%s", data, type, queued(data, 0), queued(data, 1),
                      state_text(data).c_str(), session.name.c_str());
    text += peer_text(data) + "\n";
  }
  if (session.record) text += strprintf("    Record: %s\n", session.record_name.c_str());
  if (session.attached[1]) text += strprintf("    Upload: %s\n", session.upload_name.c_str());
  return text;
}

int list_sessions() {
  std::vector<std::string> lines = {" #  S#  Type     Rcv-Q Snd-Q State        Remote socket\n"};
  for (const session_entry& session : session_table()) {
    if (session.type != SessionType::free && &session != command_session && &session != trace_session) {
      lines.push_back(describe(session));
    }
  }
  for (const std::string& line : lines) {
    if (out_put_string(line) < 0) break;
  }
  return 0;
}

void stop_recording(session_entry& session) {
  session.record = {};
  session.record_name.clear();
}

/// Restores the socket's flush character however the upload ends, a kill too.
class FlushCharacterOff {
 public:
  explicit FlushCharacterOff(int socket)
      : socket_(socket), before_(sock_set_flush_char(socket, no_flush_char)) {}
  FlushCharacterOff(const FlushCharacterOff&) = delete;
  FlushCharacterOff& operator=(const FlushCharacterOff&) = delete;
  ~FlushCharacterOff() {
    if (before_ != -1 || sock_lookup(socket_)) sock_set_flush_char(socket_, before_);
  }

 private:
  int socket_;
  int before_;
};

void stop_upload(session_entry& session) {
  proc_kill(std::exchange(session.attached[1], nullptr));
  session.upload = {};
  session.upload_name.clear();
}

}  // namespace

int session_make_current(Args, session_entry* session) {
  session_show(session);
  return 0;
}

int session_command(Args argv, session_entry*) {
  if (argv.size() < 2) return list_sessions();
  session_entry* const session = session_by_number(&argv[1]);
  if (!session) return invalid_session();
  session_show(session);
  return 0;
}

int close_command(Args argv, session_entry* previous) {
  session_entry* const session = argv.size() > 1 ? session_by_number(&argv[1]) : previous;
  if (!session || session->type == SessionType::free) return invalid_session();
  sock_shutdown(session->network, 1);
  return 0;
}

int reset_command(Args argv, session_entry* previous) {
  session_entry* const session = argv.size() > 1 ? session_by_number(&argv[1]) : previous;
  if (!session || session->type == SessionType::free) return invalid_session();
  const Weak<session_entry> alive = session;
  proc_alert(session->owner, wake::reset);
  sock_shutdown(session->network, 2);
  if (alive && session->type == SessionType::ftp) sock_shutdown(session->client_data_socket, 2);
  return 0;
}

int kick_command(Args argv, session_entry* previous) {
  session_entry* const session = argv.size() > 1 ? session_by_number(&argv[1]) : previous;
  if (!session || session->type == SessionType::free) return invalid_session();
  const Weak<session_entry> alive = session;
  sock_kick(session->network);
  if (alive && session->type == SessionType::ftp) sock_kick(session->client_data_socket);
  return 0;
}

int record_command(Args argv, session_entry* previous) {
  session_entry* const session = argv.size() > 2 ? session_by_number(&argv[1]) : previous;
  if (!session || session->type == SessionType::free) return invalid_session();
  if (argv.size() > 1) {
    const std::string& file = argv.back();
    stop_recording(*session);
    if (file != "off") {
      const Weak<session_entry> alive = session;
      const bool text = sock_set_mode(session->output, -1) == sock_mode::ascii;
      pc::File opened = open_file_logged(file, text ? "at+" : "ab+", 0, true);
      if (!opened) return -1;
      if (!alive) return invalid_session();
      session->record = std::move(opened);
      session->record_name = file;
    }
  }
  if (session->record) {
    out_printf("Recording into %s\n", session->record_name.c_str());
  } else {
    out_put_string("Recording off\n");
  }
  return 0;
}

int upload_command(Args argv, session_entry* previous) {
  session_entry* const session = argv.size() > 2 ? session_by_number(&argv[1]) : previous;
  if (!session || session->type == SessionType::free) return invalid_session();
  if (argv.size() < 2) {
    out_printf("Uploading %s\n", session->attached[1] ? session->upload_name.c_str() : "off");
    return 0;
  }
  const std::string& file = argv.back();
  // A new upload stops the one that runs, rather than leave it without its file.
  stop_upload(*session);
  if (file == "off") return 0;
  const Weak<session_entry> alive = session;
  pc::File opened = open_file_logged(file, "rt", 0, true);
  if (!opened) return -1;
  if (!alive) return invalid_session();
  session->upload = std::move(opened);
  session->upload_name = file;
  session->attached[1] = proc_create("upload", 1024, [session] { upload_process(session); });
  return 0;
}

void upload_process(session_entry* session) {
  const int network = session->network;
  {
    const FlushCharacterOff whole_packets(network);
    for (int c; (c = session->upload.get()) != -1;) {
      if (sock_put_char(network, c) < 0) break;
    }
    sock_flush(network);
  }
  session->upload = {};
  session->upload_name.clear();
  session->attached[1] = nullptr;
}

}  // namespace mirt
