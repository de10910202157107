#include <memory>

#include "mirt/kernel/socket/record.h"

namespace mirt {

int socket_count = 60;

namespace {

std::unique_ptr<sock_record[]> socket_table;

void sock_release(sock_record& socket) { socket = sock_record{}; }

}  // namespace

void sock_table_init() {
  if (!socket_table) socket_table = std::make_unique<sock_record[]>(static_cast<size_t>(socket_count));
}

sock_record* sock_lookup(int s) {
  if (!socket_table || s < first_socket || s >= first_socket + socket_count) return nullptr;
  sock_record& socket = socket_table[static_cast<size_t>(s - first_socket)];
  return socket.type == SocketType::not_used ? nullptr : &socket;
}

int sock_add_ref(int s) {
  sock_record* socket = sock_lookup(s);
  if (!socket) return sock_fail(sock_error::bad_socket);
  ++socket->references;
  return 0;
}

int sock_close(int s) {
  sock_record* socket = sock_lookup(s);
  if (!socket) return sock_fail(sock_error::bad_socket);
  if (--socket->references <= 0) sock_release(*socket);
  return 0;
}

Socket::Socket(const Socket& other) : number_(other.number_) {
  if (sock_add_ref(number_) != 0) number_ = -1;
}

Socket::~Socket() {
  if (number_ != -1) sock_close(number_);
}

}  // namespace mirt
