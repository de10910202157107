/*
 * Runs the `tcp` shell commands against connections in known states and compares the text they
 * print, the value left in `result` and the segments that go out. The fixture's `conn` names the
 * two sockets that the next `listen`, `establish` or `receive` uses, so a test changes it to work
 * on another connection. Segments are written as flags, sequence number with an optional +length,
 * and acknowledgment, counted from each side's initial sequence number; "-" means no
 * acknowledgment.
 */
#include "tests/unit/zorv/net/tcp/tcp_test.h"

namespace zorv {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

using TcpCommandsTest = TcpTest;

TEST_F(TcpCommandsTest, AnInterfaceKeepsItsOwnCopyOfTheSettings) {
  // The interface exists already, so these global changes do not reach it: lan still shows 512.
  // The second command also shows that keyword and value may be shortened, and that the value may
  // be in capitals.
  run("tcp mss 1000");
  run("tcp t L");
  EXPECT_EQ(run("ifconfig lan tcp mss"), "TCP MSS: 512\n");
  run("ifconfig lan tcp mss 256");
  call();
  EXPECT_EQ(last.mss, 256);

  // Setting the encapsulation again gives lan a fresh copy of the global settings, which replaces
  // its own 256. Loopback goes through the same call and still shows 512.
  set_encapsulation(*lan, "None");
  set_encapsulation(loopback_iface(), "None");
  EXPECT_EQ(run("ifconfig lan tcp mss"), "TCP MSS: 1000\n");
  EXPECT_EQ(run("ifconfig lan tcp timertype"), "Tcp timer type is linear\n");
  EXPECT_EQ(run("ifconfig loopback tcp mss"), "TCP MSS: 512\n");
  EXPECT_EQ(run("tcp timertype x"), "use: tcp timertype [linear|exponential]\n");
  EXPECT_EQ(result, -1);
}

TEST_F(TcpCommandsTest, ShowsConnections) {
  listen();
  // A listener is not shown by `tcp view`; `tcp status` lists it only when given "a".
  EXPECT_EQ(run("tcp view"), "");
  conn.remote.port = 5001;
  receive("S 0 -");
  conn = {{node_address, 4002}, {peer_address, 5000}};
  establish();
  write(100);
  receive("A 1+100 101");
  // Bytes 101 to 200 are missing, so these seven wait in the reassembly queue.
  receive("A 201+7 101");
  run("tcp rtt 3 12000");
  // The forced retransmission is what shows up below as backoff 1 and one send retry.
  run("tcp kick 2");

  const std::string connections =
      "&TCB Rcv-Q Snd-Q  Local socket           Remote socket          State\n"
      "0003   100     0  44.0.0.1:4002          44.0.0.2:5000          Established\n"
      "0002     0     1  44.0.0.1:4000          44.0.0.2:5001          SYN received\n";
  const std::string status = run("tcp status");
  EXPECT_THAT(status,
              StartsWith("( 1)tcpRtoAlgorithm              4     ( 2)tcpRtoMin                    0\n"));
  EXPECT_THAT(status, EndsWith("(14)tcpInErrs                    0     (15)tcpOutRsts                   0\n" +
                               connections));
  EXPECT_THAT(
      run("tcp status a"),
      EndsWith(connections + "0001     0     0  0.0.0.0:4000           0.0.0.0:0              Listen (S)\n"));

  // The node's initial number differs from run to run, so it is read from the fixture. The peer's
  // is ffffff80: adding 101 gives ffffffe5 as the next byte expected, and 201 wraps past zero to
  // 49, where the queued piece starts. The window of 1948 is 2048 less the 100 bytes not yet read.
  const uint32_t iss = node_iss.value;
  EXPECT_EQ(run("tcp status 0x3"),
            strprintf("Local: 44.0.0.1:4002 Remote: 44.0.0.2:5000 State: Established\n"
                      "      Init seq    Unack     Next Resent CWind Thrsh  Wind  MSS Queue      Total\n"
                      "Send:%9x%9x%9x      0   201 65535  8000  100     0        100\n"
                      "Recv: ffffff80          ffffffe5      0              1948        100        100\n"
                      "Reassembly queue:\n"
                      "  seq x49 7 bytes\n"
                      "Timer stopped SRTT 12000 ms Mean dev %u ms\n",
                      iss, iss + 101, iss + 101, tcb->mdev));
  EXPECT_THAT(run("tcp status 2"), HasSubstr("\nBackoff 1 Retrying Timer running (100"));

  EXPECT_EQ(run("tcp view"),
            "                                               Send  Send       Receive Receive\n"
            "Remote Socket:Port:Local Port/State   &TCB     Bytes Retries      Bytes Retries\n"
            "44.0.0.2:5000:4002/Established           3       100       0        100       0\n"
            "44.0.0.2:5001:4000/SYN received          2         0       1          0       0\n");
  // One backoff doubled the 5 seconds to 10, and after 2.5 of them 7 whole seconds remain.
  pass_ms(2500);
  EXPECT_EQ(run("tcp view timers"),
            "Remote Socket:Port:Local Port/State   &TCB Boff State      Timer          SRTT\n"
            "44.0.0.2:5000:4002/Established           3    0  Try        Stopped        12s\n"
            "44.0.0.2:5001:4000/SYN received          2    1 Retry  Run (7/10)s       5000ms\n");
  // Case matters here, unlike in the timer type.
  EXPECT_EQ(run("tcp view Bytes"), "Use: tcp view <bytes|timers>\n");
}

TEST_F(TcpCommandsTest, EndsConnections) {
  establish();
  ++conn.local.port;
  establish();
  close();
  // Acknowledges the FIN, which moves the second connection to FIN wait 2. `tcp clean` closes that
  // one and leaves the established one alone.
  receive("A 1 2");
  run("tcp trace on");
  EXPECT_EQ(run("tcp clean"), "TCB 20008 FIN wait 2 -> Closed\n");
  EXPECT_EQ(answer(), "R 8001 -");
  // A number without a live block is refused by all three commands, whether the block is gone or
  // the number fits none.
  for (const char* line : {"tcp reset 2", "tcp kick 2", "tcp rtt 10001 5"}) {
    EXPECT_EQ(run(line), "Not a valid control block\n");
    EXPECT_EQ(result, 1);
  }
  EXPECT_EQ(run("tcp reset 1"), "TCB 10008 Established -> Closed\n");
  EXPECT_EQ(block_count(), 0u);
}

TEST_F(TcpCommandsTest, TheAccessListDecidesWhoMayCall) {
  const auto accepts = [this](uint32_t caller, uint16_t port) {
    // Each call uses a new remote port, so that its SYN is not taken for a repeat of an earlier
    // one.
    conn = {{node_address, port}, {caller, static_cast<uint16_t>(conn.remote.port + 1)}};
    listen();
    return receive("S 0 -") == "SA 0 1";
  };
  run("tcp access deny 44.0.0.9");
  run("tcp access permit 44.0.0.0/8 23 25");
  run("tcp access permit 10.0.0.0/8 all");
  EXPECT_EQ(run("tcp access"),
            "IP Address      Mask  Low Port High Port State\n"
            "44.0.0.9          32         0         0 deny  \n"
            "44.0.0.0           8        23        25 permit\n"
            "10.0.0.0           8         1     65534 permit\n");
  EXPECT_TRUE(accepts(0x2c010203, 25));
  EXPECT_FALSE(accepts(0x2c010203, 21));
  EXPECT_FALSE(accepts(0x2c000009, 25));
  EXPECT_TRUE(accepts(0x0a000001, 21));
  // "all" stands for ports 1 to 65534, so 65535 matches nothing.
  EXPECT_FALSE(accepts(0x0a000001, 65535));

  // The ports must match as well: the entry was stored with 0 and 0, not 25.
  EXPECT_EQ(run("tcp access delete 44.0.0.9 25"), "Not found.\n");
  EXPECT_EQ(run("tcp access delete 44.0.0.9"), "");
  EXPECT_TRUE(accepts(0x2c000009, 25));
  EXPECT_THAT(run("tcp access permit"), StartsWith(" Format: tcp access"));
  EXPECT_THAT(run("tcp access allow all"), StartsWith(" Format: tcp access"));
}

}  // namespace
}  // namespace zorv
