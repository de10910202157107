// The input as a peer's compressed stream, and as a text that must survive being compressed.

#include <cstdlib>

#include "tests/fuzz/fuzz_node.h"
#include "zorv/kernel/socket/lzw_codec.h"

namespace zorv {
namespace {

void require_round_trip(std::string_view text, int bits, LzwMode mode) {
  LzwEncoder encoder(bits, mode);
  std::string stream;
  for (const char c : text) {
    encoder.encode(static_cast<uint8_t>(c), stream);
    if (c == '\n') encoder.flush(stream);
  }
  encoder.flush(stream);

  LzwDecoder decoder;
  std::string decoded;
  for (const char c : stream) {
    if (!decoder.decode(static_cast<uint8_t>(c), decoded)) std::abort();
  }
  if (decoded != text) std::abort();
}

class Lzw : public FuzzNode {
  void feed(std::string_view input) override {
    talk(25, "XLZW 12 1\r\n" + std::string(input));
    require_round_trip(input, lzw_fewest_bits, LzwMode::compact);
    require_round_trip(input, lzw_most_bits, LzwMode::fast);
  }
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Lzw>(); }

}  // namespace zorv
