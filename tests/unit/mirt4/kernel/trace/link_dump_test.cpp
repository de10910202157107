#include <string>
#include <utility>

#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/ax25/address.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using namespace std::string_literals;

/// An address field; `dama` clears the bit that a DAMA master clears.
std::string call(const char* text, bool high = false, bool last = false, bool dama = false) {
  std::array<uint8_t, 7> address{};
  EXPECT_EQ(ax25_text_to_addr(address, text), 0);
  address[6] &= static_cast<uint8_t>(~0xE1);
  address[6] |= static_cast<uint8_t>((dama ? 0x40 : 0x60) | (high ? 0x80 : 0) | (last ? 1 : 0));
  return std::string(text_of(address));
}

TEST(Mirt4LinkDumps, NoFlexnetHeadersQsoNumbersDamaMarksRoutingDumpsOrColours) {
  const std::string head = call("N0AAA", true) + call("N0BBB", false, true);
  const std::pair<std::string, std::string> cases[] = {
      // A set low bit in the second byte is no compressed header here, but an odd call.
      {"\x02\x15\xB9\x08\x61\x84\x03"s + call("N0BBB", false, true) + "\x3F",
       "AX25: N0BBB->\x01\n\\\x04"
       "0B-1 SABM(P/F) \n"},
      {head + "\x3F\x01\x08", "AX25: N0BBB->N0AAA SABM(P) \n"},
      {call("N0AAA", true) + call("N0BBB", false, true, true) + "\x21", "AX25: N0BBB->N0AAA RR NR=1 \n"},
      {head + "\x03\xCE" + "0ABC\r", "AX25: N0BBB->N0AAA UI pid=FLEXNET\n"},
      {head + "\x03\xCF\xFF" + "ALIAS\0"s, "AX25: N0BBB->N0AAA UI pid=NET/ROM\n"},
  };
  for (const auto& [bytes, expected] : cases) {
    TraceOut out;
    Packet packet = buf_from_data(bytes_of(bytes));
    ax25_trace_dump(out, packet, true);
    EXPECT_EQ(out.text(), expected);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].colour, trace_colour::unchanged);
  }
}

}  // namespace
}  // namespace mirt
