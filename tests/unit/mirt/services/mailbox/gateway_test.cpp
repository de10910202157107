/*
 * Tests how a mailbox user goes onward to another host or station and comes back. In the TCP half,
 * users log in over telnet while the test also plays the far host by listening on the port they
 * call. In the AX.25 half, the test is both the user's station and the distant one, and works
 * frame by frame. Both halves follow the same path: command, connect, data passed across, then a
 * return to the prompt by escape, by the far end leaving or by failure.
 */
#include "mirt/services/mailbox/gateway.h"

#include <algorithm>

#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/services/finger/finger.h"
#include "mirt/services/mailbox/mailbox.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"
#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// The session in the lowest occupied slot, or null when there is none; with one user logged in,
// that user's.
const mbox_session* first_user() {
  const auto found = std::find_if(mbox_sessions.begin(), mbox_sessions.end(), [](auto& r) { return !!r; });
  return found == mbox_sessions.end() ? nullptr : found->get();
}

/// Telnet users of the mailbox going onward over TCP, to peers that the test plays.
class TcpGatewayTest : public ServerTest {
 protected:
  static constexpr uint16_t mailbox_port = 2300;
  // Comes without a line end, so a read can stop as soon as the prompt is complete.
  static constexpr char prompt_end[] = "de NODE>";

  TcpGatewayTest() {
    ax25_text_to_addr(ax25_mycall, "N0DE");
    host_cache_init();
    // Puts the node's name in the cache, so that looking it up needs no name server.
    host_cache_add("node.ampr.org", 0x7f000001, false);
    // The last field holds the rights. With 0, bob is refused outside hosts and AX.25 connects,
    // while alice can go on to the later checks.
    write_file("ftpusers", "alice secret /pub 0x18\nbob pw /pub 0\n");
    start(telnet_start, {"telnet", std::to_string(mailbox_port)});
  }
  ~TcpGatewayTest() override {
    ax25_mycall = {};
    // These settings are globals that individual tests change.
    mbox_attended = true;
    mbox_remote_host.reset();
    mbox_log_file.reset();
  }

  static std::string plain(std::string text) {
    std::erase(text, '\r');
    return text;
  }

  /// Logged in, and past the first prompt.
  Socket login(const std::string& name, const std::string& password) {
    Socket s = call(mailbox_port);
    read_until(s, "Login (Call): ");
    send(s, name + "\r\n");
    // The three bytes after the prompt are telnet's IAC WILL ECHO, which stops the client from
    // showing the password. IAC WONT ECHO, "\xff\xfc\x01", takes it back and turns up in later
    // answers.
    read_until(s, "Password: \xff\xfb\x01");
    send(s, password + "\r\n");
    read_until(s, "de NODE>\r\n");
    return s;
  }

  /// The user's line, and what came back up to the next prompt.
  static std::string ask(int s, const std::string& line) {
    send(s, line + "\r\n");
    return plain(read_until(s, prompt_end));
  }

  static Socket listen_on(uint16_t port) {
    Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address here{.port = port};
    EXPECT_EQ(sock_bind(s, &here, 16), 0);
    EXPECT_EQ(sock_listen(s, 1), 0);
    return s;
  }

  static Socket accept_one(int listener) {
    const Alarm limit(60'000);
    return Socket::adopt(sock_accept(listener));
  }
};

TEST_F(TcpGatewayTest, TelnetJoinsTheUserToTheHostUntilTheEscape) {
  write_file("spool/node.log", "");
  const std::vector<std::string> log{"mbox", "log", "on"};
  mbox_command(log);
  // Has to listen before the user's command, or the connect is refused and reported as busy.
  const Socket host = listen_on(2000);
  const Socket user = login("alice", "secret");
  send(user, "telnet 127.0.0.1 2000\r\n");
  const Socket far = accept_one(host);
  EXPECT_EQ(plain(read_until(user, "\r\n")), "*** connected to 127.0.0.1:2000\n");
  EXPECT_THAT(read_file("spool/node.log"), HasSubstr(" - MBOX connect 127.0.0.1:2000\r\n"));

  send(user, "hello\r\n");
  EXPECT_EQ(read_until(far, "\r\n"), "hello\r\n");
  // A prompt without a line end still reaches the user, by the flush timer.
  send(far, "login: ");
  EXPECT_EQ(read_until(user, "login: "), "login: ");

  // 0x18 is CTRL-X, the escape character: it ends the joined connection and is not passed on as
  // data.
  send(user, "\x18");
  EXPECT_EQ(plain(read_until(user, prompt_end)), "\xff\xfc\x01\n() ALICE de NODE>");
  EXPECT_EQ(read_until(far, ""), "") << "the far end is let go";
  EXPECT_EQ(ask(user, "escape"), "The escape character is: CTRL-X\n() ALICE de NODE>");
}

TEST_F(TcpGatewayTest, TheFarEndLeavingBringsTheUserBack) {
  const Socket host = listen_on(2000);
  const Socket user = login("alice", "secret");
  send(user, "t 127.0.0.1 2000\r\n");
  {
    // The inner block closes the far socket before the last query, which then shows the user as an
    // ordinary telnet session again.
    const Socket far = accept_one(host);
    read_until(user, "connected to 127.0.0.1:2000\r\n");
    send(far, "bye now\r\n");
    sock_shutdown(far, 1);
    EXPECT_EQ(plain(read_until(user, prompt_end)),
              "bye now\n\n*** reconnected to NODE\n\xff\xfc\x01\n() ALICE de NODE>");
  }
  // The listing pads each entry to 36 characters.
  EXPECT_EQ(ask(user, "user"), "User:\n" + strprintf("%-36s", "Telnet (127.0.0.1)") + "\n() ALICE de NODE>");
}

TEST_F(TcpGatewayTest, RightsRefusalsAndFailuresHaveTheirWords) {
  const Socket bob = login("bob", "pw");
  const Socket alice = login("alice", "secret");
  const struct {
    // Holds the socket number, which also tells below whose name the prompt must carry.
    int user;
    const char* line;
    const char* answer;
  } cases[] = {
      {bob, "telnet 44.1.1.1", "Permission denied\n"},
      {bob, "connect n0abc", "Permission denied\n"},
      {bob, "chat n0abc", "Permission denied\n"},
      {bob, "telnet 127.0.0.1 2399", "*** busy from 127.0.0.1:2399\n"},
      {bob, "telnet", "Usage: t host\n"},
      {alice, "telnet no.such.host", "Unknown host no.such.host\n"},
      {alice, "connect v", "Missing call\n"},
      {alice, "connect n0abc v d1 d2 d3 d4 d5 d6 d7 d8 d9", "Max 8 digis\n"},
      {alice, "connect n0abc via 1234567", "Invalid call 1234567\n"},
      {alice, "connect loopback n0abc", "Interface loopback not AX25\n"},
      {alice, "connect n0abc", "No specified iface\n"},
      {alice, "finger a b", "Usage: finger <user[@host]|@host>\n"},
      {alice, "chat", "*** busy from 127.0.0.1:chat\n"},
      {bob, "connect", "*** busy from 127.0.0.1:chat\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.user, c.line),
              std::string(c.answer) + "() " + (c.user == bob ? "BOB" : "ALICE") + " de NODE>")
        << c.line;
  }
  // With no operator present, chat answers at once and makes no call.
  mbox_attended = false;
  EXPECT_EQ(ask(bob, "chat"), "OP is absent, pse leave msg with \"s node\"\n() BOB de NODE>");
}

TEST_F(TcpGatewayTest, ChatConversAndTelnetTo3600FirstSendTheirText) {
  const Socket user = login("bob", "pw");
  // Each command must send its own opening text once connected. For convers this is "/n", the user
  // and a channel: 7 as given, or 0 by default. Telnet to port 3600 is treated the same way, with
  // its third word as the channel.
  const struct {
    uint16_t port;
    const char* line;
    const char* text;
    mbox_state state;
  } cases[] = {
      {87, "chat", "*** Incoming call from bob@127.0.0.1:", mbox_state::cmd},
      {3600, "convers 7", "/n bob 7\r\n", mbox_state::convers},
      {3600, "convers", "/n bob 0\r\n", mbox_state::convers},
      {3600, "telnet 127.0.0.1 3600 5", "/n bob 5\r\n", mbox_state::convers},
  };
  for (const auto& c : cases) {
    const Socket listener = listen_on(c.port);
    // Sent without waiting for a prompt, since none comes until the connection ends.
    send(user, std::string(c.line) + "\r\n");
    const Socket far = accept_one(listener);
    EXPECT_THAT(read_until(far, "\r\n"), StartsWith(c.text)) << c.line;
    EXPECT_EQ(first_user()->state, c.state) << c.line;
    // Returns the user to the prompt so that the next command is read by the mailbox and not by
    // the far end.
    send(user, "\x18");
    read_until(user, prompt_end);
  }
  mbox_remote_host = "no.such.host";
  EXPECT_EQ(ask(user, "chat"), "Unknown host no.such.host\n() BOB de NODE>");
  // A failed lookup must also put the state back to `cmd`.
  EXPECT_EQ(first_user()->state, mbox_state::cmd);
}

TEST_F(TcpGatewayTest, FingerAsksTheNodeOrTheNamedHost) {
  write_file("finger/ann", "Ann is at the key\n");
  // Without a port argument the listener takes the usual finger port, the one the gateway calls.
  start(finger_start, {"finger"});
  const Socket user = login("bob", "pw");
  // What follows each answer: the finger server closes after one reply, so the user is brought
  // back without an escape.
  const std::string back = "\n*** reconnected to NODE\n\xff\xfc\x01\n() BOB de NODE>";
  EXPECT_EQ(ask(user, "finger ann"), "*** connected to 127.0.0.1:finger\nAnn is at the key\n" + back);
  EXPECT_EQ(ask(user, "finger @node.ampr.org"),
            "*** connected to 127.0.0.1:finger\nKnown users on this system:\nann\n" + back);
  // A failed query leaves no text behind for the next gateway.
  EXPECT_EQ(ask(user, "finger x@no.such.host"), "Unknown host no.such.host\n() BOB de NODE>");
  EXPECT_EQ(first_user()->gateway_text, "");
}

/// A station on the air going onward over AX.25 from the mailbox.
class Ax25GatewayTest : public Ax25Test {
 protected:
  Ax25GatewayTest() {
    ax25_text_to_addr(ax25_mycall, "MIRT");
    ax0.ax25->t2 = 0;
    ax0.ax25->maxframe = 7;
    host_name = "node.ampr.org";
    write_file("ftpusers", "n0abc x /pub 8\n");
    proc_create("listener", 256, [] { ax25_start({}); });
    settle();
    receive({"N0ABC-7>MIRT", ax25_control_byte(Ax25Type::sabm, true)});
    // An empty first line completes the login. The greeting is then drained and dropped, so tests
    // start with an empty `to_user` and matching frame counts.
    say("");
    wait(2000);
    to_user.clear();
  }
  ~Ax25GatewayTest() override {
    ax25_stop({});
    settle();
    host_name.reset();
    ax25_mycall = {};
  }

  /// A line from the station to the mailbox, acknowledging what the node has sent so far.
  void say(const std::string& line) {
    // The control byte holds the next frame expected in its top three bits and this frame's number
    // in bits 1 to 3. After 3 frames heard and 1 line said it is 3 << 5 | 1 << 1 = 0x62. The
    // counters run on freely and are reduced modulo 8 only here and in the acknowledgement.
    hear({"N0ABC-7>MIRT", static_cast<uint8_t>(heard_ % 8 << 5 | said_++ % 8 << 1), 'c', ax25_pid::text,
          line + "\r"});
  }

  /// A frame received; what goes out meanwhile is kept for `wait`.
  void hear(const TestFrame& frame) {
    const auto sent = receive(frame);
    meanwhile_.insert(meanwhile_.end(), sent.begin(), sent.end());
  }

  /// The frames sent in that time, each I frame to the station acknowledged as a station would; the text
  /// of those is added to `to_user`.
  std::vector<std::string> wait(uint32_t ms) {
    std::vector<std::string> frames;
    for (bool more = true; more;) {
      // Frames kept by hear() were sent earlier, so they go in front.
      std::vector<std::string> now = std::exchange(meanwhile_, {});
      const auto later = pass(ms);
      now.insert(now.end(), later.begin(), later.end());
      more = false;
      for (const std::string& frame : now) {
        frames.push_back(frame);
        if (!frame.starts_with("MIRT>N0ABC-7 I")) continue;
        more = true;
        ++heard_;
        const size_t data = frame.find(' ', frame.find(' ', frame.find(" I") + 1) + 1);
        if (data != std::string::npos) to_user += frame.substr(data + 1);
      }
      // One RR acknowledges the whole batch.
      if (more)
        hear({"N0ABC-7>MIRT", ax25_control_byte(Ax25Type::rr, false, static_cast<uint8_t>(heard_ % 8)), 'r'});
    }
    return frames;
  }

  std::string to_user;
  std::vector<std::string> meanwhile_;
  int heard_ = 0;
  int said_ = 0;
};

TEST_F(Ax25GatewayTest, ConnectGoesOutUnderTheUsersCallAndComesBackOnDisconnect) {
  say("c ax0 n0far v n0dig");
  std::vector<std::string> frames = wait(1000);
  // The user's call goes out with its SSID turned round, 15 - 7 = 8, which keeps this link apart
  // from the user's own.
  EXPECT_THAT(frames, testing::Contains("N0ABC-8>N0FAR,N0DIG SABM c+"));
  EXPECT_EQ(to_user, "link setup...\r");
  // The star marks the digipeater as having repeated the frame.
  hear({"N0FAR>N0ABC-8,N0DIG*", ax25_control_byte(Ax25Type::ua, true), 'r'});
  wait(2000);
  EXPECT_EQ(to_user, "link setup...\r*** connected to N0FAR\r");

  to_user.clear();
  say("hello far");
  frames = wait(2000);
  EXPECT_THAT(frames, testing::Contains("N0ABC-8>N0FAR,N0DIG I00 c hello far\r"));
  hear({"N0FAR>N0ABC-8,N0DIG*", ax25_control_byte(Ax25Type::disc, true), 'c'});
  wait(2000);
  EXPECT_EQ(to_user, "\r*** reconnected to NODE\r() N0ABC de NODE>");
}

TEST_F(Ax25GatewayTest, TheEscapeGivesUpAConnectAndADmIsBusy) {
  say("connect ax0 n0far");
  wait(1000);
  // The far station has not answered yet, so the escape has to abandon a link still being set up.
  say("\x18");
  wait(1000);
  EXPECT_EQ(to_user, "link setup...\r() N0ABC de NODE>");

  to_user.clear();
  say("c n0far");
  // A DM refuses the link, and the user sees that as busy.
  hear({"N0FAR>N0ABC-8", ax25_control_byte(Ax25Type::dm, true), 'r'});
  wait(2000);
  EXPECT_EQ(to_user, "link setup...\r*** busy from N0FAR\r() N0ABC de NODE>");
}

}  // namespace
}  // namespace mirt
