// The FTP server's data connections, which it makes from port 20 to the client's data port.

#include <cerrno>
#include <cstring>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/services/ftp/server.h"

namespace mirt {
namespace {

constexpr int address_length = 16;

void reply(const ftp_session& session, const char* text) {
  sock_put_string(session.output, text);
  sock_flush(session.output);
}

/// Ends the data connection with a reset, and the transfer with the reply.
void fail(ftp_session& session, const char* text) {
  sock_shutdown(session.data, 2);
  session.data = {};
  session.file = {};
  reply(session, text);
}

/// Connects to the client's data port, after the 150 reply. False, and the client told, when it failed.
bool open_data_connection(ftp_session& session, const char* word, const std::string& path) {
  session.data = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  socket_address local;
  local.port = ftp_data_port;
  const bool bound = session.data && sock_bind(session.data, &local, address_length) == 0;
  sock_printf(session.output, "150 Opening data connection for %s %s\n", word, path.c_str());
  sock_flush(session.output);
  bool connected = false;
  if (bound) {
    const Alarm idle(ftp_idle_ms());
    connected = sock_connect(session.data, &session.data_address, address_length) == 0;
  }
  if (!connected) fail(session, "425 Data connection reset\n");
  return connected;
}

/// What went wrong in a receive: the drive's reason when the file failed, else the connection's.
std::string receive_failure(const ftp_session& session, int file_error, int socket_error) {
  if (session.file.failed()) return std::strerror(file_error);
  if (socket_error == wake::alarm) return "Timeout";
  const char* reason = sock_close_reason_text(session.data);
  return reason ? reason : "Connection reset";
}

}  // namespace

void ftp_send_file(ftp_session& session, const char* word, const std::string& path, int64_t offset) {
  if (!open_data_connection(session, word, path)) return;
  if (offset < 0 || !session.file.seek(offset)) {
    sock_printf(session.output, "554 Can't position %s\n", path.c_str());
    sock_flush(session.output);
    sock_shutdown(session.data, 2);
    session.data = {};
    session.file = {};
    return;
  }
  const bool binary = session.type != ftp_type::ascii;
  if (send_file_over_socket(session.file, session.data, binary, 0, ftp_idle_ms()) == -1)
    return fail(session, "425 Data connection reset\n");
  session.data = {};
  session.file = {};
  reply(session, "226 File sent OK\n");
}

void ftp_receive_file(ftp_session& session, const char* word, const std::string& path) {
  if (!open_data_connection(session, word, path)) return;
  const bool binary = session.type != ftp_type::ascii;
  const long got = receive_file_from_socket(&session.file, session.data, binary, 0, ftp_idle_ms());
  const int socket_error = sock_errno;
  int file_error = errno;
  // What is told as received must be on the disk: a last write can fail only at the close.
  bool stored = got != -1;
  if (stored && !session.file.close()) {
    stored = false;
    file_error = errno;
  }
  if (!stored) {
    const std::string text = "552 Write error: " + receive_failure(session, file_error, socket_error) + "\n";
    return fail(session, text.c_str());
  }
  session.data = {};
  session.file = {};
  reply(session, "226 File received OK\n");
}

}  // namespace mirt
