/*
 * Checks the colours of trace output at two levels. The screen test sends a frame through an
 * attached interface and reads the attributes of the resulting rows, while the IP test calls the
 * dump function directly and looks at the pieces it produced.
 */
#include "mirt/kernel/trace/trace.h"

#include <gmock/gmock.h>

#include <string>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/tcp/tcp_header.h"
#include "platform/screen.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

// Finds a row by its text rather than its number, so the tests do not depend on where the trace
// session puts its lines. The search starts below the status rows, and -1 means that no row
// matched.
class TraceScreen : public ConsoleTest {
 protected:
  /// The attribute of the first cell of the first row that begins with the text.
  static int attribute_of_row(const std::string& start) {
    const auto columns = static_cast<size_t>(pc::screen_size().columns);
    for (int row = status_rows; row < pc::screen_size().rows; ++row) {
      if (screen_row(row).starts_with(start))
        return pc::screen_cells()[static_cast<size_t>(row) * columns].attribute;
    }
    return -1;
  }
};

TEST_F(TraceScreen, DecodedHeadersShowInHighIntensity) {
  Owned<iface> record = iface_new();
  record->name = "ax0";
  record->hardware_address.resize(7);
  set_encapsulation(*record, "AX25");
  ax25_text_to_addr(record->hardware_address, "N0AAA");
  iface& ax0 = iface_attach(std::move(record));
  ax0.trace_flags = trace_flag::input | trace_flag::ascii;
  // The trace session has to be the visible one, or its output would not be in the screen cells.
  session_show(trace_session);
  settle();

  std::array<uint8_t, 7> to{}, from{};
  ax25_text_to_addr(to, "N0AAA");
  ax25_text_to_addr(from, "N0BBB");
  // The low bit of the seventh byte marks the end of the address field. It is cleared here because
  // the source address still follows.
  to[6] &= 0xFE;
  const std::string frame = std::string(text_of(to)) + std::string(text_of(from)) + "\x03\xF0hi\r";
  trace_dump_packet(&ax0, trace_direction::received, LinkClass::ax25, buf_from_data(bytes_of(frame)));
  settle();

  EXPECT_EQ(attribute_of_row("ax0 recv"), pc::attribute_plain) << screen_text();
  // Only the decoded header row is bright; the line naming the interface above it and the data
  // below it stay plain.
  EXPECT_EQ(attribute_of_row("AX25: N0BBB->N0AAA UI pid=Text"), pc::attribute_plain | pc::attribute_bright);
  EXPECT_EQ(attribute_of_row("hi"), pc::attribute_plain);
  // The interface list outlives the test, so the record has to be taken out again.
  iface_detach(ax0);
}

TEST(IpDumps, SetNoColoursOfTheirOwn) {
  Packet syn;
  tcp_header header{.source = 1024, .dest = 23, .seq = {1}};
  header.flags.syn = true;
  // The datagram is built from the inside out: the TCP header first, then the IP header in front
  // of it. The length of 40 is 20 bytes for each.
  encode_tcp_header(header, syn, nullptr);
  Packet datagram = std::move(syn);
  encode_ip_header({.length = 40, .ttl = 64, .protocol = ip_protocol::tcp, .source = 1, .dest = 2}, datagram);
  TraceOut out;
  ip_trace_dump(out, datagram, true);
  EXPECT_THAT(out.text(), testing::StartsWith("IP: len 40 0.0.0.1->0.0.0.2 ihl 20 ttl 64 prot TCP\nTCP: "));
  for (const TraceOut::Piece& piece : out.pieces) EXPECT_EQ(piece.colour, trace_colour::unchanged);
}

}  // namespace
}  // namespace mirt
