#pragma once

#include <utility>

namespace mirt {

/// A socket number that holds one of the socket's references. Copying takes another reference and the
/// last holder to go closes the socket, which never waits; meanwhile the number cannot be given to
/// another socket. Every process holds two, which is why this sits below the socket layer that
/// counts the references.
class Socket {
 public:
  static constexpr int none = -1;

  Socket() = default;
  Socket(const Socket& other);
  Socket(Socket&& other) noexcept : number_(other.release()) {}
  ~Socket();

  Socket& operator=(const Socket& other) {
    if (this != &other) *this = Socket(other);
    return *this;
  }
  Socket& operator=(Socket&& other) noexcept {
    if (this == &other) return *this;
    const Socket old(std::move(*this));
    number_ = other.release();
    return *this;
  }

  /// For the socket layer: wraps a reference that it has counted already.
  static Socket adopt(int number) { return Socket(number); }

  /// `none` when it holds no socket. The socket calls take the plain number.
  int number() const { return number_; }
  operator int() const { return number_; }
  explicit operator bool() const { return number_ != none; }

 private:
  explicit Socket(int number) : number_(number) {}
  int release() { return std::exchange(number_, none); }

  int number_ = none;
};

}  // namespace mirt
