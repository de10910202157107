#pragma once

#include <utility>

namespace mirt {

/// One counted reference to a socket. A copy is another reference, and the last one to go closes the
/// socket, without ever waiting. While you hold one, its number cannot come to mean another socket.
///
/// The socket calls take the plain number, to which this converts. It stands here, below the socket
/// layer that implements it, because every process holds two.
class Socket {
 public:
  Socket() = default;
  Socket(const Socket& other);
  Socket(Socket&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Socket& operator=(Socket other) noexcept {
    std::swap(number_, other.number_);
    return *this;
  }
  ~Socket();

  /// For the socket layer: takes over a reference that has already been counted.
  static Socket adopt(int number) {
    Socket socket;
    socket.number_ = number;
    return socket;
  }

  /// -1 when it holds none.
  int number() const { return number_; }
  operator int() const { return number_; }
  explicit operator bool() const { return number_ != -1; }

 private:
  int number_ = -1;
};

}  // namespace mirt
