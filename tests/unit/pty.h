#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

/// The far end of a serial line. It sets the variable that wires a UART to it; `pc::wire_uarts` does the
/// rest.
class Pty {
 public:
  explicit Pty(const char* variable) : fd_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    EXPECT_EQ(unlockpt(fd_), 0);
    setenv(variable, ptsname(fd_), 1);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { close(fd_); }

  /// Returns how much the host took.
  size_t write(std::string_view bytes) const {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    return count < 0 ? 0 : count;
  }

  /// All that has been sent by now.
  std::string read() const {
    std::string bytes;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, count);
    return bytes;
  }

 private:
  int fd_;
};
