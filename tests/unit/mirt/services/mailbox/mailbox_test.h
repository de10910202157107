#pragma once

#include <string>
#include <string_view>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {

/// A node on the loopback interface, named "node.ampr.org", whose servers a test calls over TCP.
class ServerTest : public SocketTest {
 protected:
  ServerTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    host_name = "node.ampr.org";
  }
  ~ServerTest() override { host_name.reset(); }

  /// Runs a listener as the console's `start` would.
  static void start(std::function<int(Args)> listener, std::vector<std::string> words) {
    proc_create("listener", 256, [listener, words] { listener(words); });
    settle();
  }

  static Socket call(uint16_t port) {
    Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address far{.port = port, .address = 0x7f000001};
    EXPECT_EQ(sock_connect(s, &far, 16), 0);
    return s;
  }

  /// What the far end sends until the text ends with `end` or the connection closes ("" for any).
  static std::string read_until(int s, std::string_view end) {
    std::string text;
    const Alarm limit(600'000);
    while (end.empty() || !text.ends_with(end)) {
      Packet chain;
      if (sock_recv_buffer(s, &chain) <= 0) break;
      text += buf_to_text(chain);
    }
    return text;
  }
};

}  // namespace mirt
