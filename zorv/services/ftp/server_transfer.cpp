#include <cerrno>
#include <cstring>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/ftp/server.h"

namespace zorv {
namespace {

constexpr uint32_t client_check_ms = 500;

void fail(const ftp_server_session& session, const Socket& data, const std::string& reply) {
  sock_put_string(session.control, reply);
  sock_shutdown(data, Shutdown::abort);
}

void fail_connection(const ftp_server_session& session, const Socket& data) {
  fail(session, data, "425 Data connection reset\n");
}

/// The node's own socket errors are unknown to the C library, so those tell how the connection ended.
std::string error_text(const Socket& data) {
  const int error = errno;
  if (error < sock_error::no_memory) return std::strerror(error);
  const char* reason = sock_close_reason_text(data);
  if (!reason) reason = sock_state_text(data);
  return reason ? reason : std::strerror(error);
}

bool client_is_there(const ftp_server_session& session) {
  const char* state = sock_state_text(session.control);
  return state && std::string_view(state) == "Established";
}

/// A process can wait for only one socket, so it looks up now and then to see whether the client has left.
bool accept_client(const ftp_server_session& session, const Socket& listener) {
  const uint32_t start = msclock();
  const uint32_t limit = ftp_server_settings.idle_limit_ms();
  do {
    const Alarm look_up(client_check_ms);
    if (sock_accept(listener)) {
      const auto caller = sock_get_peer_name(listener);
      return caller && caller->address == session.client_address;
    }
    if (errno != wake::alarm) return false;
  } while (client_is_there(session) && (limit == 0 || msclock() - start < limit));
  return false;
}

/// No socket, and the client told so, when it could not be made.
Socket open_data_connection(ftp_server_session& session, const FtpRequest& request, const std::string& size) {
  const auto announce = [&] {
    if (!request.warning.empty()) sock_put_string(session.control, request.warning);
    sock_printf(session.control, "150 Opening data connection for %s %s %s\n", request.word,
                request.path.c_str(), size.c_str());
  };

  Socket data = std::move(session.passive);
  bool connected;
  if (data) {
    connected = accept_client(session, data);
    if (connected) announce();
  } else {
    data = sock_create(Family::internet, SocketKind::stream);
    // From the address that the client called, which a client that checks expects.
    sock_bind(data, internet_address(sock_get_local_name(session.control).value_or(socket_address{}).address,
                                     ftp_data_port));
    announce();
    connected = sock_connect(data, internet_address(session.client_address, session.data_port)) == 0;
  }
  if (!connected) {
    fail_connection(session, data);
    return {};
  }
  if (session.compress_next) start_lzw(data, *session.compress_next);
  return data;
}

/// Moves the file to where the client wants to go on. False, and the client told so, when it cannot.
bool seek_resume_point(const ftp_server_session& session, const Socket& data, pc::File& file) {
  const Alarm idle(ftp_server_settings.idle_limit_ms());
  const auto point = read_resume_point(session.control);
  if (!point || point->offset < 0 || (!point->checksum && !file.seek(point->offset))) {
    fail_connection(session, data);
    return false;
  }
  if (!point->checksum || point->checksum == file_checksum(file, point->offset)) return true;
  sock_put_string(session.control, "425 Bad checksum\n");
  return false;
}

}  // namespace

void ftp_send_file(ftp_server_session& session, const FtpRequest& request, pc::File file) {
  const Socket data =
      open_data_connection(session, request, strprintf("(%lld bytes)", static_cast<long long>(file.size())));
  if (!data || (request.resume && !seek_resume_point(session, data, file))) return;
  if (send_file_over_socket(file, data, session.type != FtpType::ascii) == -1)
    return fail_connection(session, data);
  sock_put_string(session.control, "226 File sent OK\n");
}

void ftp_receive_file(ftp_server_session& session, const FtpRequest& request, pc::File file) {
  const Socket data = open_data_connection(session, request, "");
  if (!data) return;
  if (request.resume) send_resume_point(session.control, file);
  if (receive_file_from_socket(&file, data, session.type != FtpType::ascii) == -1 || !file.close()) {
    return fail(session, data, "552 Write error: " + error_text(data) + "\n");
  }
  sock_put_string(session.control, "226 File received OK\n");
}

}  // namespace zorv
