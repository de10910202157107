#pragma once

#include <cerrno>

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/socket/stream.h"

/// Expects a socket call to fail with that error.
#define EXPECT_SOCK_ERROR(call, error) EXPECT_EQ(zorv::error_of(call), error)

namespace zorv {

/// 0 for a call that succeeded.
inline int error_of(int result) { return result == -1 ? errno : 0; }

class SocketTest : public NodeTest {
 protected:
  static Socket local_stream() { return sock_create(Family::local, SocketKind::stream); }

  static int send(int s, std::string_view text) { return sock_send_buffer(s, buf_from_data(bytes_of(text))); }

  /// One chain; "<208>" and the like for a failure.
  static std::string receive(int s) {
    const Alarm limit(600'000);
    Packet packet;
    return sock_recv_buffer(s, packet) == -1 ? "<" + std::to_string(errno) + ">" : buf_to_text(packet);
  }

  static std::string read_line(int s) {
    const Alarm limit(600'000);
    std::string line;
    return sock_read_line(s, line, 1000) == -1 ? line + "<" + std::to_string(errno) + ">" : line;
  }

  /// Starts a process and lets it run until it waits.
  static Weak<process_record> spawn(std::function<void()> body) {
    const Weak<process_record> process = proc_create("helper", 512, std::move(body));
    settle();
    return process;
  }
};

}  // namespace zorv
