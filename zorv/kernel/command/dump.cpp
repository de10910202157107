// `dump`, which shows the arena as the machine's memory.

#include <vector>

#include "platform/arena.h"
#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/hex_dump.h"

namespace zorv {
namespace {

constexpr int32_t default_range = 128;
constexpr int32_t longest_range = 256;

struct FarAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;

  size_t linear() const { return size_t{segment} * 16 + offset; }

  FarAddress after(size_t bytes) const {
    const size_t sum = offset + bytes;
    const size_t carry = sum > UINT16_MAX ? 0x1000 : 0;
    return {static_cast<uint16_t>(segment + carry), static_cast<uint16_t>(sum)};
  }
};

FarAddress next_address;

/// "segment:offset", or both in one number.
FarAddress parse_far_address(std::string_view text) {
  const uint32_t first = parse_hex_long(text);
  const size_t colon = text.find(':');
  if (colon == text.npos) return {static_cast<uint16_t>(first >> 16), static_cast<uint16_t>(first)};
  return {static_cast<uint16_t>(first), static_cast<uint16_t>(parse_hex_long(text.substr(colon + 1)))};
}

}  // namespace

int dump_command(Args argv) {
  if (argv.size() < 2 || argv.size() > 3) {
    out_put_string("Usage:- dump <hex-address | .> [decimal-range] \n");
    return 1;
  }
  const int32_t range = argv.size() == 3 ? parse_decimal(argv[2]) : default_range;
  if (range < 1 || range > longest_range) {
    out_put_string("Invalid dump range. Valid is 1 to 256\n");
    return 1;
  }

  const FarAddress start = argv[1].starts_with('.') ? next_address : parse_far_address(argv[1]);
  std::vector<uint8_t> bytes((static_cast<size_t>(range) + hex_dump_width - 1) / hex_dump_width *
                             hex_dump_width);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pc::arena_peek(start.linear() + i);
  next_address = start.after(bytes.size());

  out_printf("            Main Memory Dump Of Location %04X:%04X\n", start.segment, start.offset);
  out_put_string("Addr (offset)           Hexadecimal                         Ascii\n");
  out_put_string("----                    -----------                         -----\n\n");
  out_put_string(hex_dump(bytes));
  return 0;
}

}  // namespace zorv
