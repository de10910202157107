// Dialogues with the TCP servers. The first byte is the port, with 0 for convers; the rest is sent to it.

#include "tests/fuzz/fuzz_node.h"

namespace zorv {
namespace {

class Servers : public FuzzNode {
  void feed(std::string_view input) override {
    if (input.empty()) return;
    const uint16_t port = input[0] == 0 ? 3600 : static_cast<uint8_t>(input[0]);
    for (const uint16_t open : {21, 23, 25, 79, 110, 3600}) {
      if (port == open) talk(port, input.substr(1));
    }
  }
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Servers>(); }

}  // namespace zorv
