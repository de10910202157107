/*
 * Runs the tcp commands on live connections, with the test playing the remote host segment by
 * segment through the fixture. Each test opens listeners or an accepted connection, gives a
 * command line or calls the engine, and checks the text, the segments sent, the upcalls noted and
 * sometimes the heap balance. Sent segments gather in a shared list, so it is cleared after the
 * setup and before the action under test. Time and processes move on only when a test lets them,
 * mostly through settle.
 */
#include <gtest/gtest.h>

#include "mirt/kernel/text/text.h"
#include "tests/unit/mirt/net/tcp/tcp_fixture.h"

namespace mirt {
namespace {

using enum TcpState;
using testing::HasSubstr;

class TcpCommandTest : public TcpTest {
 protected:
  std::pair<int, std::string> run(std::string_view line) {
    // Drops what earlier steps printed, so the returned text is this command's alone.
    take_output();
    const auto words = split_command_line(line).value();
    const int result = tcp_command(words);
    return {result, take_output()};
  }
  // Handles are typed and shown in hexadecimal without a prefix.
  static std::string handle_of(const TCB* tcb) {
    return strprintf("%lx", static_cast<unsigned long>(tcp_handle(*tcb)));
  }
};

TEST_F(TcpCommandTest, StatusListsTheCountersAndEveryRecord) {
  TCB* server = open_listener(25, TcpMode::clone);
  // In passive mode the listener on port 23 itself becomes the connection, while the clone
  // listener on port 25 stays in the list. So there are two rows.
  TCB* tcb = accepted();
  send(header_of(host_port, node_port, "A", 1001, node_iss_ + 1), counting(10));
  const auto [result, text] = run("tcp status");
  EXPECT_EQ(result, 0);
  const std::string header = "&TCB     Rcv-Q Snd-Q  Local socket           Remote socket          State\n";
  const size_t list = text.find(header);
  ASSERT_NE(list, std::string::npos);
  const std::string counters = text.substr(0, list);
  // Seven lines of two counters. In the TCP MIB number 13 is the connection table, so 14 follows
  // 12 and shares the last line with 15.
  EXPECT_EQ(std::count(counters.begin(), counters.end(), '\n'), 7);
  const auto row = [](unsigned index, const char* name, unsigned long value) {
    return strprintf("(%2u)tcp%-17s%10lu", index, name, value);
  };
  EXPECT_THAT(counters, HasSubstr(row(1, "RtoAlgorithm", 4) + "     " + row(2, "RtoMin", 0) + "\n"));
  EXPECT_THAT(counters, HasSubstr(row(14, "InErrs", 0) + "     " + row(15, "OutRsts", 0) + "\n"));
  EXPECT_THAT(counters, HasSubstr("(15)tcpOutRsts"));
  EXPECT_THAT(text,
              HasSubstr(strprintf("%8lx%6u%6u  %-23s%-23s%s\n", static_cast<unsigned long>(tcp_handle(*tcb)),
                                  10u, 0u, "10.1.0.1:telnet", "10.1.0.9:4000", "Established")));
  // The (S) marks a listener in clone mode, which goes on listening after it has accepted.
  EXPECT_THAT(text, HasSubstr(strprintf("%8lx%6u%6u  %-23s%-23s%s (S)\n",
                                        static_cast<unsigned long>(tcp_handle(*server)), 0u, 0u,
                                        "0.0.0.0:smtp", "0.0.0.0:0", "Listen")));
}

TEST_F(TcpCommandTest, OneRecordInDetail) {
  TCB* tcb = accepted();
  send(header_of(host_port, node_port, "A", 1001, node_iss_ + 1), counting(10));
  queue(tcb, counting(20));
  settle();
  tcb->reseq.clear();
  // The node expects 1011 next, after the SYN at 1000 and ten bytes. A segment at 1111 leaves a
  // gap, so its 5 bytes wait for reassembly; 1111 is x457.
  send(header_of(host_port, node_port, "A", 1111, node_iss_ + 1), counting(5));
  const auto [result, text] = run("tcp status " + handle_of(tcb));
  EXPECT_EQ(result, 0);
  // The 20 bytes sent are not acknowledged: Unack stays at the initial number + 1 and Next is 20
  // further on. The receive window is 2048 - 10 = 2038, since the ten bytes are unread. The
  // congestion window and the times are read from the record, where the duration counts ticks of
  // 55 ms.
  const std::string expected =
      "Local 10.1.0.1:telnet Remote 10.1.0.9:4000 State: Established\n"
      "      Init seq    Unack     Next Resent CWind Thrsh  Wind  MSS Queue      Total\n" +
      strprintf("Send:%9lx%9lx%9lx", static_cast<unsigned long>(node_iss_),
                static_cast<unsigned long>(node_iss_ + 1), static_cast<unsigned long>(node_iss_ + 21)) +
      strprintf("%7lu%6u%6u%6u%5u%6u%11lu\n", 0ul, unsigned{tcb->cwind}, 65535u, 8192u, 512u, 20u, 20ul) +
      strprintf("Recv:%9lx%18lx%7lu%18u%11u%11lu\n", 1000ul, 1011ul, 0ul, 2038u, 10u, 10ul) +
      strprintf("Timer %lu/%lu ms SRTT %ld ms Mean dev %ld ms\n",
                static_cast<unsigned long>(timer_read_ms(tcb->timer)),
                static_cast<unsigned long>(tcb->timer.duration * 55), static_cast<long>(tcb->srtt),
                static_cast<long>(tcb->mdev)) +
      "Reassembly queue:\n  seq x457 5 bytes\n";
  EXPECT_EQ(text, expected);

  EXPECT_EQ(run("tcp status 1234"), std::make_pair(0, std::string("Not a valid control block\n")));
  // The same message, but another result: an unknown handle gives 0 from status and 1 from kick,
  // while a missing argument gives -1.
  EXPECT_EQ(run("tcp kick 1234"), std::make_pair(1, std::string("Not a valid control block\n")));
  EXPECT_EQ(run("tcp close"), std::make_pair(-1, std::string("Usage: tcp close <tcb>\n")));
}

TEST_F(TcpCommandTest, TheTotalsLeaveOutTheSynsAndFins) {
  // The last number of the Send and of the Recv line.
  const auto totals = [&](const TCB* tcb) {
    const std::string text = run("tcp status " + handle_of(tcb)).second;
    const auto last_of = [&](const char* label) {
      const size_t line = text.find(label);
      const size_t end = text.find('\n', line);
      // The number starts after the last space of the line; stoul stops at the newline, so the
      // substring may run on past it.
      return std::stoul(text.substr(text.rfind(' ', end) + 1, end));
    };
    return std::make_pair(last_of("Send:"), last_of("Recv:"));
  };
  open_listener();
  send(header_of(host_port, node_port, "S", 1000));
  // Both SYNs have used up a sequence number by now, yet neither total shows it.
  EXPECT_EQ(totals(tcb_list), std::make_pair(0ul, 0ul)) << "SYN rcvd";
  send(header_of(host_port, node_port, "A", 1001, tcb_list->iss.value + 1), counting(7));
  queue(tcb_list, counting(3));
  settle();
  EXPECT_EQ(totals(tcb_list), std::make_pair(3ul, 7ul)) << "Established";
  // The FIN comes at 1008, just after the seven bytes from 1001, and the segment also acknowledges
  // the three sent. Receiving it moves the next number on but not the total.
  send(header_of(host_port, node_port, "AF", 1008, tcb_list->snd.nxt.value));
  EXPECT_EQ(totals(tcb_list), std::make_pair(3ul, 7ul)) << "Close wait";
}

TEST_F(TcpCommandTest, ResetClosesLocallyAndAbortTellsThePeer) {
  TCB* tcb = accepted();
  sent().clear();
  EXPECT_EQ(run("tcp reset " + handle_of(tcb)).first, 0);
  settle();
  // The reset command ends the connection on this side only: no segment goes out, but the upcall
  // is told and the record freed.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::reset});
  EXPECT_EQ(tcb_list, nullptr);

  tcb = accepted();
  sent().clear();
  tcp_abort_connection(tcb);
  settle();
  const auto out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.rst);
  // The RST carries the last number inside the host's window: the first unacknowledged one,
  // initial + 1, plus 8192 - 1.
  EXPECT_EQ(out[0].header.seq.value, node_iss_ + 1 + 8192 - 1);
  EXPECT_EQ(tcb_list, nullptr);

  // A listener goes without a word.
  tcp_abort_connection(open_listener());
  settle();
  EXPECT_TRUE(sent().empty());
  // The balance was taken when the fixture was set up, so equality shows that records and packets
  // have all been given back.
  EXPECT_EQ(heap_in_use(), heap_in_use_before_);
}

TEST_F(TcpCommandTest, KicksSendAgainButLeaveListenersAlone) {
  TCB* server = open_listener(25, TcpMode::clone);
  TCB* plain = open_listener(79);
  TCB* tcb = accepted();
  queue(tcb, counting(100));
  settle();
  sent().clear();
  // The remote address of a listener is 0, so host 0 is the one that would match both listeners;
  // they are passed over and none is counted.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tcp_kick_host(0), 0);
  EXPECT_EQ(run("tcp kick " + handle_of(server)).first, 0);
  EXPECT_EQ(server->state, listen);
  EXPECT_EQ(plain->state, listen);
  EXPECT_EQ(server->backoff + plain->backoff, 0);

  EXPECT_EQ(tcp_kick_host(host_a), 1);
  settle();
  const auto out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  // The host never acknowledged the 100 bytes, so the kick sends the same data again and adds one
  // to the backoff.
  EXPECT_EQ(out[0].data, counting(100));
  EXPECT_EQ(tcb->backoff, 1);
  // Kicks count as retries: enough of them give the connection up.
  for (int i = 0; i < 30; ++i) tcp_kick_host(host_a);
  // The fixture sets 5 retries, so 30 kicks are more than enough; those after the close find no
  // connection to the host.
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::timeout});
  // Two records are left, the listeners on ports 25 and 79.
  EXPECT_EQ(tcb_list->next->next, nullptr);
}

TEST_F(TcpCommandTest, AbortAllResetsEveryConnectionAndFreesThem) {
  open_listener(25, TcpMode::clone);
  // Three source ports make three connections from one clone listener, each left half open after
  // its SYN.
  for (int i = 0; i < 3; ++i) send(header_of(static_cast<uint16_t>(host_port + i), 25, "S", 1000));
  int records = 0;
  for (TCB* tcb = tcb_list; tcb; tcb = tcb->next) ++records;
  EXPECT_EQ(records, 4);
  sent().clear();
  tcp_abort_all();
  settle();
  EXPECT_EQ(tcb_list, nullptr);
  // One segment goes out for each connection; the listener is freed without one.
  EXPECT_EQ(segments(std::exchange(sent(), {})).size(), 3u);
  EXPECT_EQ(heap_in_use(), heap_in_use_before_);
}

TEST_F(TcpCommandTest, ASecondOpenOfAConnectionFails) {
  const internet_socket local{0, 25};
  EXPECT_NE(open_listener(25), nullptr);
  // The local socket is taken by the listener above and there is no remote end to tell the two
  // apart. The open below fails for another cause: it names no local socket.
  EXPECT_EQ(tcp_open_connection(&local, nullptr, TcpMode::clone, 0, nullptr, nullptr, nullptr, 0, 0),
            nullptr);
  EXPECT_EQ(tcp_open_connection(nullptr, nullptr, TcpMode::passive, 0, nullptr, nullptr, nullptr, 0, 0),
            nullptr);
}

TEST_F(TcpCommandTest, Settings) {
  // The fixture's constructor sets these values before each test, so 512 holds here whatever
  // another test has chosen.
  EXPECT_EQ(run("tcp mss"), std::make_pair(0, std::string("TCP MSS: 512\n")));
  run("tcp mss 1460");
  EXPECT_EQ(tcp_mss, 1460);
  run("tcp window 29200");
  EXPECT_EQ(tcp_window, 29200);
  run("tcp retry 0");
  EXPECT_EQ(tcp_retries, 0);
  EXPECT_EQ(run("tcp retry"), std::make_pair(0, std::string("TCP retry: 0\n")));
  run("tcp syndata on");
  EXPECT_TRUE(tcp_syndata);
  EXPECT_EQ(run("tcp trace"), std::make_pair(0, std::string("TCP trace: off\n")));
  run("tcp irtt 200");
  EXPECT_EQ(tcp_irtt, 200u);
  // The first sample for a host is taken as it is, so the average is 300 and the deviation 0; the
  // irtt display then lists the host under the setting.
  rtt_cache_update(host_a, 300);
  EXPECT_EQ(run("tcp irtt"), std::make_pair(0, std::string("TCP irtt: 200\n10.1.0.9: srtt 300 mdev 0\n")));

  TCB* tcb = accepted();
  run("tcp rtt " + handle_of(tcb) + " 777");
  EXPECT_EQ(tcb->srtt, 777u);
  // Tracing starts only after the connection is up, so the text holds the change made by the
  // close. The record is still there for its handle, as the node now waits for the host.
  tcp_trace = true;
  EXPECT_THAT(run("tcp close " + handle_of(tcb)).second,
              HasSubstr(strprintf("TCB %lx Established -> FIN wait 1\n",
                                  static_cast<unsigned long>(tcp_handle(*tcb)))));
}

}  // namespace
}  // namespace mirt
