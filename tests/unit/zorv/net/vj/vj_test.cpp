/*
 * Checks header compression by passing hand-built TCP/IP segments through a sender and a receiver
 * with four slots each. Both ends remember the last header of a connection and a compressed frame
 * carries just the differences, so a frame that send() makes and receive() does not get leaves
 * them out of step. The tests play losses that way.
 */
#include "zorv/net/vj/vj.h"

#include <random>

#include "tests/unit/zorv/node_test.h"

namespace zorv {
namespace {

using Octets = std::vector<uint8_t>;

struct Segment {
  uint16_t port = 1024;
  uint16_t id = 1;
  uint32_t seq = 1000;
  uint32_t ack = 2000;
  uint16_t window = 2048;
  uint16_t urgent = 0;
  uint8_t flags = 0x10;
  uint16_t data = 0;

  Octets bytes() const {
    Octets b = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    b.resize(40 + data, 'x');
    put_be16(put_be16(&b[2], 40 + data), id);
    put_be16(&b[10], ~ones_complement_sum(Bytes(b).first(20)));
    uint8_t* at = put_be32(put_be32(put_be16(put_be16(&b[20], port), 23), seq), ack);
    put_be16(put_be16(put_be16(put_be16(at, 0x5000 | flags), window), 0xabcd), urgent);
    return b;
  }
};

struct HeaderCompression : NodeTest {
  Owned<vj_state> sender = vj_create(0, 4);
  Owned<vj_state> receiver = vj_create(4, 0);

  Octets send(const Segment& segment) {
    Packet packet = buf_from_data(segment.bytes());
    vj_slip_encode(*sender, packet);
    return buf_to_data(packet);
  }

  /// Empty when it is dropped.
  Octets receive(const Octets& frame) {
    Packet packet = buf_from_data(frame);
    return vj_slip_decode(*receiver, packet) ? buf_to_data(packet) : Octets{};
  }
};

TEST_F(HeaderCompression, WritesTheBytesOfTheRfc) {
  EXPECT_EQ(send({.flags = 0x12})[0], 0x45);
  EXPECT_EQ(send({.data = 1})[0], 0x75);
  // The sequence number grows by the one byte sent before, so the mask takes its special pattern
  // 0x0f and no delta follows; 0x10 is the push bit and 0x80 marks a compressed frame.
  EXPECT_EQ(send({.id = 2, .seq = 1001, .flags = 0x18, .data = 1}), (Octets{0x9f, 0xab, 0xcd, 'x'}));
  EXPECT_EQ(send({.id = 3, .seq = 1002, .ack = 2001}), (Octets{0x8b, 0xab, 0xcd}));
  // The mask 0xac announces changes in ID, sequence and acknowledgment. The acknowledgment delta
  // of 2 fits one byte; 300 needs a zero byte and then 0x012c, and the ID delta of 0 takes the
  // long form too, because a zero byte introduces it.
  EXPECT_EQ(send({.id = 3, .seq = 1302, .ack = 2003}), (Octets{0xac, 0xab, 0xcd, 2, 0, 0x01, 0x2c, 0, 0, 0}));
  EXPECT_EQ(send({.id = 4, .seq = 1302, .ack = 2003})[0], 0x75) << "a repeat must put the peer right";
}

TEST_F(HeaderCompression, EverySegmentComesBackAsItWas) {
  std::minstd_rand random;
  const auto sometimes = [&](uint32_t most) { return random() % 4 == 0 ? random() % most : 0; };
  std::array<Segment, 5> connections;
  for (int i = 0; i < 20'000; ++i) {
    const auto number = static_cast<uint16_t>(sometimes(connections.size()));
    Segment& next = connections[number];
    next.port = number;
    next.id += 1 + sometimes(3);
    next.seq += next.data + sometimes(80'000);
    next.ack += random() % 2 ? next.data : sometimes(600);
    next.window -= sometimes(300);
    next.urgent += sometimes(2);
    next.flags = random() % 8 == 0 ? random() : 0x10 | (random() & 0x08);
    next.data = random() % 3 * 100;
    ASSERT_EQ(receive(send(next)), next.bytes()) << i;
  }
  EXPECT_GT(sender->out_compressed, 10'000u);
}

TEST_F(HeaderCompression, ARetransmissionMakesALostFrameGood) {
  for (const bool noticed : {false, true}) {
    Segment next{.port = noticed, .id = 0, .data = 100};
    const auto segment_at = [&](uint32_t seq) {
      ++next.id;
      next.seq = seq;
      return send(next);
    };
    receive(segment_at(1000));
    segment_at(1100);
    receiver->toss = noticed;

    // After a loss that the link has not noticed, the header comes out wrong, for TCP's checksum to catch.
    const Octets behind_the_gap = receive(segment_at(1200));
    EXPECT_NE(behind_the_gap, next.bytes());
    EXPECT_EQ(behind_the_gap.empty(), noticed);

    for (const uint32_t seq : {1100, 1200, 1300}) {
      const Octets frame = segment_at(seq);
      // Going back to 1100 is no forward delta, so a full header (0x75) goes out and refills the
      // receiver's slot; the two after it need none.
      EXPECT_EQ(frame[0] == 0x75, seq == 1100);
      EXPECT_EQ(receive(frame), next.bytes());
    }
  }
}

TEST_F(HeaderCompression, NothingIsBuiltOnASlotThatIsNotThere) {
  Octets cut = send({});
  const Octets whole = cut;
  cut.resize(30);
  // In turn: no slot in use yet, an empty slot, a slot beyond the four, a frame without its
  // checksum, and a full header cut to 30 of 40 bytes.
  for (const Octets& frame : {Octets{0x80, 1, 2}, {0xc0, 2, 1, 2}, {0xc0, 20, 1, 2}, {0x80}, cut})
    EXPECT_TRUE(receive(frame).empty());
  EXPECT_EQ(receiver->in_errors, 5u);

  EXPECT_FALSE(receive(whole).empty());
  // 0x8c announces two deltas but one byte is left. After that error the next frame is tossed,
  // although it is well formed.
  EXPECT_TRUE(receive({0x8c, 1, 2, 5}).empty());
  EXPECT_TRUE(receive({0x80, 1, 2}).empty());
  EXPECT_EQ(receiver->in_tossed, 1u);
}

}  // namespace
}  // namespace zorv
