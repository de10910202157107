/*
 * Drives AX.25 links frame by frame, from address text and segmenting up to sockets and listeners.
 * A test puts frames in with receive(), which returns what the node sent in answer, and moves
 * simulated time with pass() or pass_until() where a timer has to act. Link tests open control
 * blocks directly and gather what the upcalls report in the current test's User; socket tests
 * reach the same blocks through sock_ calls, in a process of their own where a call has to wait.
 * Sequence numbers start at 0 on a new link, so the expected frames follow from the traffic before
 * them.
 */
#include <random>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ax25/segment.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"

namespace mirt {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint8_t sabm = ax25_control_byte(Ax25Type::sabm, true);
constexpr uint8_t disc = ax25_control_byte(Ax25Type::disc, true);
constexpr uint8_t ua = ax25_control_byte(Ax25Type::ua, true);
constexpr uint8_t dm = ax25_control_byte(Ax25Type::dm, true);

// Takes N(S) before N(R), the reverse of ax25_control_byte, so that a call reads like the printed
// I01. For example iframe(1, 2) is 2 << 5 | 1 << 1 = 0x42.
constexpr uint8_t iframe(int ns, int nr, bool poll = false) {
  return ax25_control_byte(Ax25Type::i, poll, static_cast<uint8_t>(nr), static_cast<uint8_t>(ns));
}
// N(R) stands in the top three bits and the poll or final bit is 0x10: rr(3, true) is 1 | 0x60 |
// 0x10 = 0x71. N(R) must lie in 0..7, as larger values would lose bits in the cast.
constexpr uint8_t rr(int nr, bool pf = false) { return static_cast<uint8_t>(1 | nr << 5 | (pf ? 0x10 : 0)); }
constexpr uint8_t rej(int nr) { return static_cast<uint8_t>(9 | nr << 5); }

/// What the user of a link saw.
struct User {
  std::string data;
  std::vector<Ax25State> states;
};
// The upcalls are plain functions without room for a capture, so they find the running test's
// record here. It must point at a live User before a link with these upcalls is opened.
User* user = nullptr;

// A maximum of 0 takes all that is queued, and the empty packet that follows ends the loop.
void user_recv(AXCB& link, size_t) {
  while (Packet taken = ax25_recv(link, 0)) user->data += buf_to_text(taken);
}
void user_send(AXCB&, size_t) {}
// Frees the block as soon as the link has ended, so a test must not touch its AXCB pointer after
// that and reads the recorded states instead.
void user_state(AXCB& link, Ax25State, Ax25State state) {
  user->states.push_back(state);
  if (state == Ax25State::disconnected) ax25_free_cb(&link);
}

class Ax25LinkTest : public Ax25Test {
 protected:
  User seen;
  Ax25LinkTest() {
    user = &seen;
    ax0.ax25->t2 = 0;
  }

  // The SABM is already on the line when this returns, and the block waits for its answer; a test
  // takes the frame before it checks anything later.
  AXCB* open_to(const char* remote) {
    const Ax25Address local = call("MIRT");
    const Ax25Address far = call(remote);
    AXCB* link =
        ax25_open(&ax0, local.data(), far.data(), ax25_mode::active, user_recv, user_send, user_state, 200);
    return link;
  }

  /// A link from the node to A, answered.
  AXCB* connected_to_a() {
    // Ends with the output drained and both sequence numbers at 0, which the frames expected by
    // the callers rely on.
    AXCB* link = open_to("A");
    EXPECT_THAT(take(), ElementsAre("MIRT>A SABM c+"));
    EXPECT_THAT(receive({"A>MIRT", ua, 'r'}), IsEmpty());
    EXPECT_EQ(link->state, Ax25State::connected);
    return link;
  }
};

// A call has one to six characters and an SSID of 0..15, and lower case is raised. SSID 0 is shown
// without a suffix, so AB- and AB-0 both come back as AB.
TEST(Ax25AddressTest, TextAndComparison) {
  struct Case {
    const char* text;
    int result;
    const char* shown;
  };
  for (const Case& c :
       {Case{"n0call", 0, "N0CALL"}, Case{"AB1CD-15", 0, "AB1CD-15"}, Case{"AB1CD-16", -1, ""},
        Case{"SEVENCH", -1, ""}, Case{"", -1, ""}, Case{"AB-", 0, "AB"}, Case{"AB-0", 0, "AB"}}) {
    Ax25Address address{};
    EXPECT_EQ(ax25_text_to_addr(address, c.text), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(ax25_addr_to_text(address), c.shown);
    }
  }
  Ax25Address a = call("AB1CD-5");
  Ax25Address b = a;
  ax25_addr_set_high_bit(b.data(), true);
  ax25_addr_set_last(b.data(), true);
  EXPECT_TRUE(ax25_addr_equal(a.data(), b.data()));
  // The SSID is stored one bit to the left: 5 is 0x0A, and flipping 0x02 leaves 0x08.
  b[6] ^= 0x02;  // SSID 5 becomes 4
  EXPECT_FALSE(ax25_addr_equal(a.data(), b.data()));
}

TEST(Ax25SegmentTest, CutsAtPaclen) {
  EXPECT_EQ(ax25_segment(buf_from_data(std::vector<uint8_t>(256, 1)), 256)->size(), 1u);
  std::vector<uint8_t> datagram(258, 7);
  datagram[0] = ax25_pid::ip;
  std::optional<PacketQueue> segments = ax25_segment(buf_from_data(datagram), 256);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 2u);
  const std::vector<uint8_t> first = buf_to_data((*segments)[0]);
  const std::vector<uint8_t> second = buf_to_data((*segments)[1]);
  // Each segment spends two bytes on its header, so the first carries 254 of the 258 bytes and the
  // second the other 4, 6 in all.
  EXPECT_EQ(first.size(), 256u);
  EXPECT_EQ(first[0], 0x08);
  // The top bit marks the first segment and the low seven count those still to come, here one; the
  // last segment therefore has 0.
  EXPECT_EQ(first[1], 0x81);
  EXPECT_EQ(first[2], ax25_pid::ip);
  EXPECT_EQ(second[1], 0x00);
  EXPECT_EQ(second.size(), 2u + 258 - 254);
  // A paclen without room for data, and more than 128 segments, cannot be cut.
  EXPECT_FALSE(ax25_segment(buf_from_data(datagram), 2));
  // Paclen 9 leaves 7 bytes of data a segment, and 1000 bytes would need 143 segments.
  EXPECT_FALSE(ax25_segment(buf_from_data(std::vector<uint8_t>(1000, 0)), 9));
}

TEST_F(Ax25LinkTest, IncomingLinkIsAnsweredAndItsDataDiscardedWithoutAListener) {
  EXPECT_THAT(receive({"A>MIRT", sabm}), ElementsAre("MIRT>A UA r+"));
  AXCB* link = ax25_cb_lookup(call("A").data(), call("MIRT").data());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->state, Ax25State::connected);
  // The text is acknowledged although nobody takes it, so the peer does not send it again.
  EXPECT_THAT(receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, "hello\r"}), ElementsAre("MIRT>A RR1 r"));
  EXPECT_EQ(link->receive_count, 0u);
  // DISC gets DM, never UA.
  EXPECT_THAT(receive({"A>MIRT", disc}), ElementsAre("MIRT>A DM r+"));
  EXPECT_FALSE(ax25_cb_lookup(call("A").data(), call("MIRT").data()));
  // A frame for no link gets DM unless it is a response; an old-version SABM gets DM.
  EXPECT_THAT(receive({"B>MIRT", rr(0, true)}), ElementsAre("MIRT>B DM r+"));
  EXPECT_THAT(receive({"B>MIRT", rr(0, true), 'r'}), IsEmpty());
  EXPECT_THAT(receive({"B>MIRT", sabm, 'v'}), ElementsAre("MIRT>B DM r"));
  EXPECT_EQ(ax25_cb_list, nullptr);
}

TEST_F(Ax25LinkTest, OutgoingLinkCarriesDataBothWays) {
  AXCB* link = connected_to_a();
  EXPECT_EQ(ax25_send(link, buf_from_data(bytes_of(std::string(300, 'x'))), false), 300);
  // A full frame goes at once; the short rest waits for its acknowledgement.
  EXPECT_THAT(take(), ElementsAre("MIRT>A I00 c " + std::string(256, 'x')));
  EXPECT_THAT(receive({"A>MIRT", rr(1), 'r'}), IsEmpty());
  EXPECT_THAT(pass(1100), ElementsAre("MIRT>A I10 c " + std::string(44, 'x')));
  // N(R) 2 acknowledges frames 0 and 1 together, so nothing is outstanding and T1 stops.
  EXPECT_THAT(receive({"A>MIRT", iframe(0, 2), 'c', ax25_pid::text, "hi"}), ElementsAre("MIRT>A RR1 r"));
  EXPECT_EQ(seen.data, "hi");
  EXPECT_EQ(link->unack, 0);
  EXPECT_FALSE(timer_running(link->t1));
}

TEST_F(Ax25LinkTest, UsersTakeDataByTheirMaximumCloseBehindTheQueueAndResetWithoutAWord) {
  AXCB* link = connected_to_a();
  link->recv_upcall = nullptr;  // this user takes what came when it likes
  EXPECT_THAT(receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, std::string(250, 'r')}),
              ElementsAre("MIRT>A RR1 r"));
  EXPECT_EQ(ax25_recv(*link, 100).length(), 100u);
  EXPECT_EQ(link->receive_count, 150u);
  EXPECT_EQ(ax25_recv(*link, 0).length(), 150u);
  EXPECT_FALSE(ax25_recv(*link, 0));

  // The DISC waits until everything queued has gone and been acknowledged; nothing more is taken.
  ax25_send(link, buf_from_data(bytes_of(std::string(300, 'x'))), false);
  EXPECT_THAT(take(), ElementsAre("MIRT>A I01 c " + std::string(256, 'x')));
  // Returns at once with 0, while the block lives on until the peer has answered the DISC.
  EXPECT_EQ(ax25_close(link), 0);
  EXPECT_EQ(ax25_send(link, buf_from_data(bytes_of("late")), false), -1);
  EXPECT_THAT(receive({"A>MIRT", rr(1), 'r'}), IsEmpty());
  EXPECT_THAT(pass(1100), ElementsAre("MIRT>A I11 c " + std::string(44, 'x')));
  EXPECT_THAT(receive({"A>MIRT", rr(2), 'r'}), ElementsAre("MIRT>A DISC c+"));
  EXPECT_THAT(receive({"A>MIRT", ua, 'r'}), IsEmpty());
  EXPECT_THAT(seen.states, ElementsAre(Ax25State::conn_pending, Ax25State::connected, Ax25State::disc_pending,
                                       Ax25State::disconnected));
  EXPECT_FALSE(ax25_cb_lookup(call("A").data(), call("MIRT").data()));

  // A reset sends nothing. A user whose state upcall frees its block keeps it from being freed twice;
  // another has it freed by the reset.
  open_to("B");
  AXCB* kept = open_to("C");
  kept->state_upcall = [](AXCB&, Ax25State, Ax25State) {};
  take();
  EXPECT_EQ(ax25_reset(ax25_cb_lookup(call("B").data(), call("MIRT").data())), 0);
  EXPECT_EQ(ax25_reset(kept), 0);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(ax25_cb_list, nullptr);
}

TEST_F(Ax25LinkTest, OutOfSequenceFramesAreHeldAndRejected) {
  connected_to_a();
  EXPECT_THAT(receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, "0"}), ElementsAre("MIRT>A RR1 r"));
  // Frame 1 is missing: 2 is kept and REJ1 asks for the gap.
  EXPECT_THAT(receive({"A>MIRT", iframe(2, 0), 'c', ax25_pid::text, "2"}), ElementsAre("MIRT>A REJ1 r"));
  // Frame 1 fills the gap, so 1 and 2 are delivered in order and one RR3 covers both.
  EXPECT_THAT(receive({"A>MIRT", iframe(1, 0), 'c', ax25_pid::text, "1"}), ElementsAre("MIRT>A RR3 r"));
  EXPECT_EQ(seen.data, "012");
  // The frame just delivered, again, is dropped and acknowledged again.
  EXPECT_THAT(receive({"A>MIRT", iframe(2, 0), 'c', ax25_pid::text, "2"}), ElementsAre("MIRT>A RR3 r"));
  EXPECT_EQ(seen.data, "012");
  // A poll is answered with F.
  EXPECT_THAT(receive({"A>MIRT", rr(0, true)}), ElementsAre("MIRT>A RR3 r+"));
}

TEST_F(Ax25LinkTest, RejectResendsTheOldestAndAFinalResendsAll) {
  AXCB* link = connected_to_a();
  // Both the interface limit and the link's own window are set to 3, so that three frames can be
  // outstanding together.
  ax0.ax25->maxframe = 3;
  link->window = 3;
  for (const char* text : {"a", "b", "c"}) {
    ax25_send(link, buf_from_data(bytes_of(std::string(256, *text))), false);
  }
  EXPECT_EQ(take().size(), 3u);
  EXPECT_THAT(receive({"A>MIRT", rej(0), 'r'}), ElementsAre("MIRT>A I00 c " + std::string(256, 'a')));
  // Set again, so that the resend below does not hang on what the reject did to the window.
  link->window = 3;
  EXPECT_THAT(receive({"A>MIRT", rr(0, true), 'r'}),
              ElementsAre("MIRT>A I00 c " + std::string(256, 'a'), "MIRT>A I10 c " + std::string(256, 'b'),
                          "MIRT>A I20 c " + std::string(256, 'c')));
}

TEST_F(Ax25LinkTest, T1RecoveryPollsAndGivesUp) {
  AXCB* link = connected_to_a();
  ax25_send(link, buf_from_data(bytes_of("short")), false);
  EXPECT_THAT(pass(1100), ElementsAre("MIRT>A I00 c short"));
  // The short frame is the poll on the first expiry.
  EXPECT_TRUE(pass_until([] { return !sent().empty(); }));
  EXPECT_THAT(take(), ElementsAre("MIRT>A I00 c+ short"));
  // A peer that keeps talking without acknowledging does not hold recovery off.
  for (int i = 0; i < 30; ++i) {
    // RR0 acknowledges nothing, as frame 0 is the one outstanding; thirty of them a second apart
    // must not keep the retries from mounting up.
    receive({"A>MIRT", rr(0), 'r'});
    pass_ms(1000);
  }
  EXPECT_GE(link->retries, 2);
  // Look at seen and not at link: user_state has freed the block by the time the wait ends.
  EXPECT_TRUE(pass_until([&] { return seen.states.back() == Ax25State::disconnected; }, 3'600'000));
}

TEST_F(Ax25LinkTest, UnansweredSabmGivesUpAtTheEleventhExpiry) {
  open_to("B");
  EXPECT_THAT(take(), ElementsAre("MIRT>B SABM c+"));
  int sabms = 0;
  EXPECT_TRUE(pass_until(
      [&] {
        // The first SABM was taken above, so these are the repeats: ten expiries resend and the
        // eleventh ends the link. Draining on each step keeps frames from being counted twice.
        for (const std::string& frame : take()) sabms += frame == "MIRT>B SABM c+";
        return !seen.states.empty() && seen.states.back() == Ax25State::disconnected;
      },
      3'600'000));
  EXPECT_EQ(sabms, 10);
  EXPECT_THAT(seen.states, ElementsAre(Ax25State::conn_pending, Ax25State::disconnected));
}

TEST_F(Ax25LinkTest, AnOldVersionAnswerEndsInDisc) {
  open_to("B");
  EXPECT_THAT(take(), ElementsAre("MIRT>B SABM c+"));
  // An answer in the old format is not accepted as a connection: the node sends DISC, and
  // connected is missing from the states below.
  EXPECT_THAT(receive({"B>MIRT", ua, 'v'}), ElementsAre("MIRT>B DISC c+"));
  EXPECT_THAT(receive({"B>MIRT", dm, 'r'}), IsEmpty());
  EXPECT_THAT(seen.states,
              ElementsAre(Ax25State::conn_pending, Ax25State::disc_pending, Ax25State::disconnected));
}

TEST_F(Ax25LinkTest, RelayedLinkHasAnAcknowledgedLegEachWay) {
  // The node sits in the path and keeps two blocks, one facing each end. It speaks to S in D's
  // name and to D in S's name.
  EXPECT_THAT(receive({"S>D,MIRT", sabm}), ElementsAre("S>D,MIRT* SABM c+"));
  EXPECT_THAT(receive({"D>S,MIRT", ua, 'r'}), ElementsAre("D>S,MIRT* UA r+"));
  AXCB* near = ax25_cb_lookup(call("S").data(), call("D").data());
  AXCB* far = ax25_cb_lookup(call("D").data(), call("S").data());
  ASSERT_TRUE(near && far);
  EXPECT_EQ(near->state, Ax25State::connected);
  EXPECT_EQ(far->state, Ax25State::connected);
  // Each leg acknowledges for itself: S gets its RR1 before D has confirmed the forwarded frame.
  EXPECT_THAT(receive({"S>D,MIRT", iframe(0, 0), 'c', ax25_pid::text, "hello"}),
              ElementsAre("S>D,MIRT* I00 c hello", "D>S,MIRT* RR1 r"));
  EXPECT_THAT(receive({"D>S,MIRT", rr(1), 'r'}), IsEmpty());
  // Ending one leg closes the other.
  EXPECT_THAT(receive({"S>D,MIRT", disc}), ElementsAre("D>S,MIRT* DM r+", "S>D,MIRT* DISC c+"));
  EXPECT_THAT(receive({"D>S,MIRT", ua, 'r'}), IsEmpty());
  EXPECT_EQ(ax25_cb_list, nullptr);
}

TEST_F(Ax25LinkTest, DamaLinkSendsOnlyWhenPolled) {
  EXPECT_THAT(receive({"M>MIRT", sabm, 'c', -1, "", true}), ElementsAre("MIRT>M UA r+"));
  // A parameter is set to 1 when the DAMA link begins and to 0 when it ends; the list keeps both.
  EXPECT_THAT(params_set(), ElementsAre("5 1"));
  AXCB* link = ax25_cb_lookup(call("M").data(), call("MIRT").data());
  ASSERT_TRUE(link && link->dama);
  // The link came in without a listener, so the test gives it a user by hand; user_state then
  // frees the block when the DM arrives.
  link->socket = 200;
  link->recv_upcall = user_recv;
  link->state_upcall = user_state;
  ax25_send(link, buf_from_data(bytes_of(std::string(256, 'd'))), false);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_THAT(pass(30'000), IsEmpty());
  TestFrame poll{"M>MIRT", rr(0, true), 'c', -1, "", true};
  EXPECT_THAT(receive(poll), ElementsAre("MIRT>M I00 c " + std::string(256, 'd'), "MIRT>M RR0 r+"));
  EXPECT_EQ(ax0.ax25->dama_links, 1);
  EXPECT_THAT(receive({"M>MIRT", dm, 'r', -1, "", true}), IsEmpty());
  EXPECT_THAT(params_set(), ElementsAre("5 1", "5 0"));
  EXPECT_EQ(ax0.ax25->dama_links, 0);
}

TEST_F(Ax25LinkTest, UiRoutedFollowsTheLearnedPath) {
  // Learned from a connected frame D -> MIRT via X (repeated first) and Y.
  receive({"D>MIRT,X*,Y*", sabm});
  const Ax25Address d = call("D");
  const Ax25Address own = call("MIRT");
  ax25_send_ui_routed(ax0, d, own, ax25_pid::ip, buf_from_data(bytes_of("ip")));
  // The learned path is turned round: Y repeated the frame last and is nearest to the node, so it
  // comes first.
  EXPECT_THAT(take(), ElementsAre("MIRT>D,Y,X UI v pid204 ip"));
}

TEST_F(Ax25LinkTest, PlainDigipeatingAndIgnoredStations) {
  ax0.ax25->digipeat = Ax25Digipeat::plain;
  // X has repeated the frame already, which makes MIRT the next station due; without the star at X
  // it would not be the node's turn.
  EXPECT_THAT(receive({"A>B,X*,MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::text, "x"}),
              ElementsAre("A>B,X*,MIRT* UI v x"));
  ax0.ax25->digipeat = Ax25Digipeat::none;
  EXPECT_THAT(receive({"A>B,X*,MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::text, "x"}), IsEmpty());
  // The true adds the call to the list; -7 is then ignored too, as the SSID does not count.
  ax25_ignore_lookup(call("C-3").data(), true);
  EXPECT_THAT(receive({"C-7>MIRT", sabm}), IsEmpty());
}

TEST_F(Ax25LinkTest, RepeatedFramesLeaveByteForByteButForTheRepeatedBit) {
  static std::vector<std::vector<uint8_t>> out;
  out.clear();
  ax0.raw_output = [](iface&, Packet frame) {
    out.push_back(buf_to_data(frame));
    return 0;
  };
  struct Case {
    Ax25Digipeat digipeat;
    TestFrame frame;
    size_t node;  ///< where MIRT stands in the address field
    bool both_c = false;
  };
  const Case cases[] = {
      {Ax25Digipeat::plain, {"A>B,MIRT", ax25_control_byte(Ax25Type::rr, true, 5), 'v'}, 2, true},
      {Ax25Digipeat::plain, {"A>B,MIRT", 0x0d | 3 << 5, 'c'}, 2},     // an S type without a name
      {Ax25Digipeat::plain, {"A>B,MIRT", 0xe3, 'r', -1, "info"}, 2},  // and a U type
      {Ax25Digipeat::plain, {"A>B,MIRT", ax25_control_byte(Ax25Type::i, false, 2, 3), 'r'}, 2},  // no pid
      {Ax25Digipeat::plain,
       {"A-1>B-15,X*,MIRT,Y", ax25_control_byte(Ax25Type::i, true, 1, 6), 'c', ax25_pid::ip, "data", true},
       3},
      {Ax25Digipeat::relay, {"A>B,MIRT", ax25_control_byte(Ax25Type::ui), 'c', ax25_pid::text, "beacon"}, 2},
      {Ax25Digipeat::relay, {"A>A,MIRT", ax25_control_byte(Ax25Type::i), 'c', ax25_pid::text, "self"}, 2},
  };
  for (const Case& c : cases) {
    ax0.ax25->digipeat = c.digipeat;
    std::vector<uint8_t> bytes = c.frame.bytes();
    if (c.both_c) {
      // Raises the top bit of the SSID byte in both the destination and the source, a pairing that
      // is neither command nor response and must still come through unchanged.
      ax25_addr_set_high_bit(bytes.data(), true);
      ax25_addr_set_high_bit(bytes.data() + ax25_address_length, true);
    }
    std::vector<uint8_t> expected = bytes;
    // The one allowed change: with node 2 the address starts at byte 14, and the top bit of its
    // seventh byte says that it has repeated the frame.
    ax25_addr_set_high_bit(expected.data() + c.node * ax25_address_length, true);
    receive_bytes(bytes);
    EXPECT_THAT(out, ElementsAre(expected)) << c.frame.path;
    out.clear();
  }
}

TEST_F(Ax25LinkTest, ATextFrameToTheNodeIsAnsweredWithDmOnlyWhileAttended) {
  // Also while a DAMA master holds back everything sent outside its polls.
  receive({"M>MIRT", sabm, 'c', -1, "", true});
  ASSERT_EQ(ax0.ax25->dama_links, 1);
  // The DM goes back through X and leaves at once despite the inhibit, which is still set
  // afterwards.
  EXPECT_THAT(receive({"A>MIRT,X*", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::text, "hi"}),
              ElementsAre("MIRT>A,X DM r+"));
  EXPECT_EQ(ax0.ax25->dama_inhibit, 1);
  EXPECT_THAT(receive({"A>MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::ip, std::string(20, 'i')}),
              IsEmpty());
  ax25_attended = false;
  EXPECT_THAT(receive({"A>MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::text, "hi"}), IsEmpty());
}

TEST_F(Ax25LinkTest, HeardListRecordsTheStationThatSentEachFrame) {
  ax0.ax25->digipeat = Ax25Digipeat::none;
  ax25_ignore_lookup(call("Q").data(), true);
  // The station heard is the last digipeater marked as having repeated the frame, or the source if
  // none has. So B>C,X*,Y gives X, D>MIRT,X*,Y* gives Y and E>F,MIRT gives E.
  for (const TestFrame& frame : {
           TestFrame{"A>MIRT", sabm},                                     // no identifier
           TestFrame{"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, "hi"},  // the same station again
           TestFrame{"B>C,X*,Y", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::ip,
                     "ip"},  // X repeated it, Y is next
           TestFrame{"D>MIRT,X*,Y*", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::arp,
                     "a"},  // both repeated it
           TestFrame{"E>F,MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::netrom,
                     "n"},             // not yet repeated
           TestFrame{"G>MIRT", disc},  // a U frame only
           TestFrame{"MIRT>A", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::text,
                     "echo"},  // the node's own call
           TestFrame{"Q-3>MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::text, "quiet"},  // ignored
       })
    receive(frame);
  ASSERT_EQ(command_parse(main_commands, "ax25 heard ax0", static_cast<session_entry*>(nullptr)), 0);
  // A carries 2 because its SABM and its text frame share an entry; G sent no identifier and shows
  // AX.25. MIRT itself and the ignored Q-3 are absent.
  EXPECT_EQ(take_output(),
            "System time: Fri Dec  5 12:00:00 1997\n"
            "Iface: ax0\nCall        Last Heard                  Traffic    Packets        \n"
            "A           Fri Dec  5 12:00:00 1997    IP/CAM     2              \n"
            "X           Fri Dec  5 12:00:00 1997    TCP/IP     1              \n"
            "Y           Fri Dec  5 12:00:00 1997    ARP        1              \n"
            "E           Fri Dec  5 12:00:00 1997    NET/ROM    1              \n"
            "G           Fri Dec  5 12:00:00 1997    AX.25      1              \n");
}

TEST_F(Ax25LinkTest, AnyBytesLeaveTheHeapLevel) {
  const uint32_t before = heap_core_left();
  // A fixed seed gives the same frames on each run, so a failure can be repeated.
  std::mt19937 random(18);
  const std::vector<uint8_t> bases[] = {
      TestFrame{"A>MIRT,X*", iframe(0, 0), 'c', ax25_pid::text, "data"}.bytes(),
      TestFrame{"A>MIRT", sabm}.bytes(),
      TestFrame{"S>D,MIRT", iframe(0, 0), 'c', ax25_pid::segment, "\x82\xcc"}.bytes()};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = bases[round % 3];
    // Lengths run from 0 to 79: a shorter one cuts the frame off, even inside the addresses, and a
    // longer one pads it with zeros.
    bytes.resize(random() % 80);
    for (int flips = 0; flips < 3 && !bytes.empty(); ++flips)
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    receive_bytes(bytes);
  }
  // Freeing a block takes it off the list, so the loop reads the head again and not the freed
  // block's next pointer.
  for (AXCB* link = ax25_cb_list; link; link = ax25_cb_list) ax25_free_cb(link);
  // Frames still waiting in the output hold heap memory, so they must go before the level is read.
  take();
  // The routes that the frames taught stay, as they should: they are not what is measured here.
  for (ax25_route_entry*& head : ax25_route_table) {
    while (ax25_route_entry* entry = head) {
      // The head moves on before the entry is freed, since its next pointer cannot be read
      // afterwards; being a reference, it leaves the table slot null at the end.
      head = entry->next;
      heap_free(entry);
    }
  }
  EXPECT_TRUE(heap_check());
  // Up to 4096 bytes may stay missing without failing the test; a leak of two bytes a frame would
  // already come to 6000.
  EXPECT_GE(heap_core_left() + 4096, before);
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

socket_address ax25_name(const char* text, std::string interface = "") {
  socket_address name{.family = sock_family::ax25};
  const Ax25Address address = call(text);
  std::copy(address.begin(), address.end(), name.callsign.begin());
  name.iface = std::move(interface);
  return name;
}

using Ax25SocketTest = Ax25Test;

TEST_F(Ax25SocketTest, ConnectSendReceiveAndClose) {
  ax0.ax25->t2 = 0;
  const int s = sock_create(sock_family::ax25, sock_kind::stream);
  const socket_address to = ax25_name("A", "ax0");
  int result = 99;
  // sock_connect waits for the peer's UA, which the test itself has to deliver, so it runs in a
  // process of its own. Until it returns, result stays 99.
  proc_create("caller", 1024, [&] { result = sock_connect(s, &to, 16); });
  settle();
  EXPECT_THAT(take(), ElementsAre("MIRT>A SABM c+"));
  EXPECT_EQ(result, 99);
  receive({"A>MIRT", ax25_control_byte(Ax25Type::ua, true), 'r'});
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(sock_state_text(s), "Connected");
  ASSERT_EQ(command_parse(main_commands, "socket " + std::to_string(s), static_cast<session_entry*>(nullptr)),
            0);
  EXPECT_THAT(take_output(),
              testing::HasSubstr("\nPath: A\nIface: ax0  State: Connected  DAMA: No\nClosed: No "));

  EXPECT_EQ(sock_send_buffer(s, buf_from_data(bytes_of("hello\r"))), 6);
  EXPECT_THAT(pass(1100), ElementsAre("MIRT>A I00 c hello\r"));
  EXPECT_THAT(receive({"A>MIRT", 0x20, 'c', ax25_pid::text, "hi\r"}), ElementsAre("MIRT>A RR1 r"));
  EXPECT_EQ(sock_queue_length(s, 0), 3);
  Packet chain;
  EXPECT_EQ(sock_recv_buffer(s, &chain), 3);
  EXPECT_EQ(buf_to_text(chain), "hi\r");

  sock_close(s);
  settle();
  EXPECT_THAT(take(), ElementsAre("MIRT>A DISC c+"));
  receive({"A>MIRT", ax25_control_byte(Ax25Type::ua, true), 'r'});
  EXPECT_EQ(ax25_cb_list, nullptr);
}

TEST_F(Ax25SocketTest, ListenerTakesAnIncomingLinkWithItsFirstData) {
  ax0.ax25->t2 = 0;
  const int l = sock_create(sock_family::ax25, sock_kind::stream);
  // Incoming links go to the socket named here, so it is set before the SABM arrives.
  ax25_listener_socket = l;
  const socket_address own = ax25_name("MIRT");
  ASSERT_EQ(sock_bind(l, &own, 16), 0);
  ASSERT_EQ(sock_listen(l, 1), 0);
  EXPECT_THAT(receive({"B>MIRT", ax25_control_byte(Ax25Type::sabm, true)}), ElementsAre("MIRT>B UA r+"));
  // The data comes before the accept and must wait in the link until the new socket reads it.
  EXPECT_THAT(receive({"B>MIRT", 0x00, 'c', ax25_pid::text, "hello\r"}), ElementsAre("MIRT>B RR1 r"));
  socket_address peer;
  int length = 16;
  const int connection = sock_accept(l, &peer, &length);
  ASSERT_GE(connection, first_socket);
  EXPECT_EQ(sock_address_text(peer), "B on ax0");
  Packet chain;
  EXPECT_EQ(sock_recv_buffer(connection, &chain), 6);
  EXPECT_EQ(buf_to_text(chain), "hello\r");
  // The peer's disconnect reaches the socket with its reason.
  EXPECT_THAT(receive({"B>MIRT", ax25_control_byte(Ax25Type::disc, true)}), ElementsAre("MIRT>B DM r+"));
  EXPECT_STREQ(sock_close_reason_text(connection), "Normal");
  sock_close(connection);
  sock_close(l);
}

TEST_F(Ax25SocketTest, AnAddressOnNoAx25InterfaceFails) {
  // An interface put on the list by hand, without AX.25 encapsulation: its name is known and still
  // refused, with the same error as an unknown name.
  auto* plain = new (heap_alloc_wait(sizeof(iface))) iface;
  plain->name = "eth0";
  plain->next = iface_list;
  iface_list = plain;
  for (const char* name : {"eth0", "nosuch"}) {
    const socket_address to = ax25_name("A", name);
    const int s = sock_create(sock_family::ax25, sock_kind::stream);
    EXPECT_EQ(sock_connect(s, &to, 16), -1) << name;
    EXPECT_EQ(sock_errno, sock_error::not_supported) << name;
    sock_close(s);
    const int ui = sock_create(sock_family::ax25, sock_kind::datagram);
    EXPECT_EQ(sock_send_buffer(ui, buf_from_data(bytes_of("x")), 0, &to, 16), -1) << name;
    EXPECT_EQ(sock_errno, sock_error::not_supported) << name;
    sock_close(ui);
  }
  EXPECT_THAT(take(), IsEmpty());
}

class Ax25ListenerTest : public Ax25SocketTest {
 protected:
  int listener = -1;

  /// A station B whose link was accepted, with its first data "hello\r" left unread.
  int accepted() {
    ax0.ax25->t2 = 0;
    listener = sock_create(sock_family::ax25, sock_kind::stream);
    ax25_listener_socket = listener;
    const socket_address own = ax25_name("MIRT");
    EXPECT_EQ(sock_bind(listener, &own, 16), 0);
    EXPECT_EQ(sock_listen(listener, 1), 0);
    receive({"B>MIRT", ax25_control_byte(Ax25Type::sabm, true)});
    receive({"B>MIRT", 0x00, 'c', ax25_pid::text, "hello\r"});
    return sock_accept(listener);
  }
};

TEST_F(Ax25ListenerTest, ReceiveCountsTheWholeChainAndSkipsEmptyFrames) {
  const int connection = accepted();
  ASSERT_GE(connection, first_socket);
  Packet chain;
  EXPECT_EQ(sock_recv_buffer(connection, &chain), 6);
  // An I frame without data, then two with: one receive gives both, counted whole.
  receive({"B>MIRT", iframe(1, 0), 'c', ax25_pid::text, ""});
  receive({"B>MIRT", iframe(2, 0), 'c', ax25_pid::text, "ab"});
  receive({"B>MIRT", iframe(3, 0), 'c', ax25_pid::text, "cd"});
  EXPECT_EQ(sock_recv_buffer(connection, &chain), 4);
  EXPECT_EQ(buf_to_text(chain), "abcd");
  sock_close(connection);
  sock_close(listener);
}

TEST_F(Ax25ListenerTest, ASenderWaitingForRoomIsInterruptedByAnyAlertAndFindsAGoneLinkBad) {
  const int connection = accepted();
  ASSERT_GE(connection, first_socket);
  struct Sent {
    int result = 99;
    int error = 0;
  };
  const auto sender = [&](Sent& sent) {
    // The record is captured by reference and so must outlive the process. sock_errno is copied
    // right after the call, inside the sender, before another call can change it.
    return proc_create("sender", 1024, [&sent, connection] {
      sent.result = sock_send_buffer(connection, buf_from_data(std::vector<uint8_t>(3000, 'x')));
      sent.error = sock_errno;
    });
  };
  Sent alerted;
  process_record* first = sender(alerted);
  settle();
  EXPECT_EQ(alerted.result, 99);
  proc_alert(first, 17);
  settle();
  EXPECT_EQ(alerted.result, -1);
  EXPECT_EQ(alerted.error, sock_error::interrupted);

  // What was queued is still unacknowledged, so the next sender waits too, until the station goes.
  Sent stranded;
  sender(stranded);
  settle();
  EXPECT_EQ(stranded.result, 99);
  // The DISC ends the link under the waiting sender, which must wake and notice it; the error then
  // tells this case from an alert.
  receive({"B>MIRT", disc});
  settle();
  EXPECT_EQ(stranded.result, -1);
  EXPECT_EQ(stranded.error, sock_error::bad_socket);
  sock_close(connection);
  sock_close(listener);
}

TEST_F(Ax25ListenerTest, AConnectionNamesItsInterfaceWhole) {
  // Nine characters, to show that the name is not cut to a shorter field.
  ax0.name = "ax25port1";
  const int connection = accepted();
  ASSERT_GE(connection, first_socket);
  socket_address name;
  int length = 16;
  ASSERT_EQ(sock_get_local_name(connection, &name, &length), 0);
  EXPECT_EQ(sock_address_text(name), "MIRT on ax25port1");
  ASSERT_EQ(sock_get_peer_name(connection, &name, &length), 0);
  EXPECT_EQ(sock_address_text(name), "B on ax25port1");
  sock_close(connection);
  sock_close(listener);
}

TEST_F(Ax25ListenerTest, ALinkThatItsSocketLetGoIsNotANewConnection) {
  const int connection = accepted();
  ASSERT_GE(connection, first_socket);
  // Our last frame is unacknowledged, so the link stays up, let go, until the station takes it.
  EXPECT_EQ(sock_send_buffer(connection, buf_from_data(bytes_of("bye\r"))), 4);
  pass(1100);
  sock_close(connection);
  settle();
  take();
  // N(R) 0 leaves our frame unacknowledged, so the link stays; the new text is dropped, as nobody
  // can read it any more.
  receive({"B>MIRT", iframe(1, 0), 'c', ax25_pid::text, "more\r"});
  ASSERT_NE(ax25_cb_list, nullptr);
  EXPECT_EQ(ax25_cb_list->socket, -1);
  EXPECT_EQ(ax25_cb_list->receive_count, 0u);
  sock_set_noblock(listener, true);
  EXPECT_EQ(sock_accept(listener), -1);
  // Nor does a connect to the station take it over.
  const int s = sock_create(sock_family::ax25, sock_kind::stream);
  const socket_address to = ax25_name("B", "ax0");
  sock_set_noblock(s, true);
  EXPECT_EQ(sock_connect(s, &to, 16), -1);
  EXPECT_EQ(ax25_cb_list->socket, -1);
  // Once the station has our frame, the link ends.
  EXPECT_THAT(receive({"B>MIRT", rr(1), 'r'}), ElementsAre("MIRT>B DISC c+"));
  sock_close(s);
  sock_close(listener);
}

}  // namespace
}  // namespace mirt
