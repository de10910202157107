#pragma once

#include <string>
#include <string_view>

#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {

/// 0 for a call that succeeded, else its error.
inline int error_of(int result) { return result == -1 ? sock_errno : 0; }

class SocketTest : public KernelTest {
 protected:
  static Socket local(int kind = sock_kind::stream) {
    return Socket::adopt(sock_create(sock_family::local, kind));
  }

  static int send(int s, std::string_view text) { return sock_send_buffer(s, buf_from_data(bytes_of(text))); }

  /// One chain; "<8>" and the like for a failure.
  static std::string receive(int s) {
    const Alarm limit(600'000);
    Packet chain;
    return sock_recv_buffer(s, &chain) == -1 ? "<" + std::to_string(sock_errno) + ">" : buf_to_text(chain);
  }

  /// Starts a process and lets it run until it waits.
  static Weak<process_record> spawn(std::function<void()> body) {
    const Weak<process_record> process = proc_create("helper", 512, std::move(body));
    settle();
    return process;
  }
};

}  // namespace mirt
