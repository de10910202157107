/*
 * Runs whole TCP conversations inside one node: an active and a passive end exchange random text
 * over a wire that carry() plays by hand. connect() opens both ends, converse_until() lets them
 * write and read between rounds of carry(), and finish_and_compare() checks both texts, closes,
 * and waits for the control blocks to go. Text, piece sizes and harm to frames draw on one seeded
 * generator, so an added draw changes what follows it.
 */
#include <random>

#include "tests/unit/zorv/net/tcp/tcp_test.h"

namespace zorv {
namespace {

/// One end of a connection: it sends its text, closes, and gathers what comes.
struct Talker {
  Weak<TCB> tcb;
  std::string text;
  size_t queued = 0;
  std::string heard;

  void talk(size_t piece) {
    // Since sndcnt is checked before each piece, one piece may take it past the window.
    while (tcb && queued < text.size() && tcb->sndcnt <= tcb->window) {
      queued += static_cast<size_t>(
          tcp_queue_data(*tcb, buf_from_data(bytes_of(std::string_view(text).substr(queued, piece)))));
    }
  }

  void listen() {
    Packet data;
    if (tcb && tcp_take_received(*tcb, data) > 0) heard += buf_to_text(data);
  }
};

/// The node talks to itself through a wire that swaps the addresses, and that can misbehave.
class TcpStreamTest : public TcpTest {
 protected:
  void connect(size_t bytes_each_way) {
    listen(TcpOpenMode::passive);
    ends[0] = {tcp_open_connection({{node_address, 1024}, {peer_address, conn.local.port}},
                                   TcpOpenMode::active, user, -1)};
    // on_state() sets the static tcb when a block enters syn_received, which here is the passive
    // one. Clearing it makes the loop wait for this connection's block.
    tcb = nullptr;
    while (!tcb) carry();
    ends[1] = {tcb};
    for (Talker& end : ends) {
      std::generate_n(std::back_inserter(end.text), bytes_each_way,
                      [&] { return static_cast<char>(dice()); });
    }
  }

  bool misfortune() { return dice() % 100 < percent_harmed; }

  /// Delivers what is on the wire, or lets a tick pass when there is nothing.
  void carry() {
    settle();
    if (sent.empty()) return pass_ms(1);
    std::vector<SentFrame> frames = std::exchange(sent, {});
    frames_carried += frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i + 1 < frames.size() && misfortune()) std::swap(frames[i], frames[i + 1]);
      std::vector<uint8_t>& bytes = frames[i].bytes;
      // Source and destination trade places, so a frame sent to the peer comes back as one from
      // the peer. Both checksums stay valid, as a ones' complement sum does not depend on the
      // order of its words.
      std::swap_ranges(&bytes[12], &bytes[16], &bytes[16]);
      // No copy is a loss and two are a doubling: at 10 percent harmed, about 10 in 100 frames
      // vanish and 9 arrive twice.
      for (int copies = misfortune() ? 0 : 1 + misfortune(); copies > 0; --copies) {
        enqueue_received(lan, LinkClass::none, buf_from_data(bytes));
      }
    }
  }

  /// Bounded by frames too, since two ends that answer each other for ever let no time pass.
  void converse_until(const std::function<bool()>& done, bool listening = true) {
    while (!done()) {
      ASSERT_TRUE(ends[0].tcb && ends[1].tcb) << ending;
      ASSERT_LT(frames_carried, 50'000u);
      for (Talker& end : ends) {
        end.talk(1 + dice() % 3000);
        if (listening) end.listen();
      }
      carry();
    }
  }

  void finish_and_compare() {
    converse_until([&] {
      return ends[0].heard.size() >= ends[1].text.size() && ends[1].heard.size() >= ends[0].text.size();
    });
    EXPECT_TRUE(ends[0].heard == ends[1].text);
    EXPECT_TRUE(ends[1].heard == ends[0].text);
    for (Talker& end : ends) {
      if (end.tcb) tcp_close_connection(*end.tcb);
    }
    for (int i = 0; i < 5000 && block_count() > 0; ++i) carry();
    EXPECT_EQ(block_count(), 0u);
  }

  Talker ends[2];
  std::mt19937 dice{1};
  unsigned percent_harmed = 0;
  size_t frames_carried = 0;
};

TEST_F(TcpStreamTest, ArrivesWholeThroughLossDoublingAndReordering) {
  for (const char* setting : {"mss 1460", "window 11680", "irtt 200"}) {
    run(std::string("ifconfig lan tcp ") + setting);
  }
  const uint32_t free_before = heap_available();
  percent_harmed = 10;
  connect(1'000'000);
  finish_and_compare();
  EXPECT_GT(tcp_mib[TcpMib::retrans_segs], 0u);
  EXPECT_EQ(heap_available(), free_before);
}

TEST_F(TcpStreamTest, SurvivesReadersThatBothPauseFarBeyondTheRetryLimit) {
  run("ifconfig lan tcp maxwait 500");
  connect(20'000);
  // Neither end reads for about 60 seconds; the deadline is fixed when the lambda is made, not at
  // each call.
  converse_until([resume = secclock() + 60] { return secclock() > resume; }, false);
  finish_and_compare();
  EXPECT_EQ(ending, "Normal");
}

}  // namespace
}  // namespace zorv
