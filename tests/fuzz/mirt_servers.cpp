// Dialogues with the servers. The first byte says which: the TCP port, or 0 for convers, 1 for its
// compressed port and 2 for a datagram to the remote-control server; the rest is sent to it.

#include "tests/fuzz/mirt_fuzz_node.h"

namespace mirt {
namespace {

constexpr uint16_t remote_port = 1234;

class Servers : public FuzzNode {
  void feed(std::string_view input) override {
    if (input.empty()) return;
    const std::string_view rest = input.substr(1);
    switch (static_cast<uint8_t>(input[0])) {
      case 0: return talk(3600, rest);
      case 1: return talk(3601, rest);
      case 2: return send_datagram(remote_port, rest);
    }
    const uint16_t port = static_cast<uint8_t>(input[0]);
    for (const uint16_t open : {7, 9, 21, 23, 25, 79, 87, 109, 110, 119}) {
      if (port == open) return talk(port, rest);
    }
  }
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Servers>(); }

}  // namespace mirt
