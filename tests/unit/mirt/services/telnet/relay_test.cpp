#include "mirt/services/telnet/relay.h"

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ip/route.h"
#include "mirt/services/telnet/commands.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

constexpr uint16_t peer_port = 2323;

/// The console's telnet against a peer that the test plays on the node's own loopback.
class TelnetTest : public ConsoleTest {
 protected:
  TelnetTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    echo_setting = 0;
    eol_setting = 0;
    listener_ = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address here{.port = peer_port};
    EXPECT_EQ(sock_bind(listener_, &here, 16), 0);
    EXPECT_EQ(sock_listen(listener_, 1), 0);
  }
  ~TelnetTest() override {
    echo_setting = 0;
    eol_setting = 0;
  }

  /// Starts `telnet 127.0.0.1 2323` and takes the peer's end of the connection.
  void open_session() {
    client_ = proc_create("telnet", 2048, [] {
      const std::vector<std::string> words{"telnet", "127.0.0.1", std::to_string(peer_port)};
      telnet_command(words);
    });
    settle();
    const int s = sock_accept(listener_);
    ASSERT_GE(s, 0);
    peer_ = Socket::adopt(s);
    settle();
    ASSERT_NE(current_session, command_session);
    session_ = current_session;
  }

  void peer_sends(std::string_view bytes) const {
    sock_write(peer_, bytes_of(bytes));
    pass_ms(500);
  }

  /// What the node has sent the peer so far.
  std::string peer_received() const {
    std::string text;
    const NoWait only_what_is_there;
    for (Packet chain; sock_queue_length(peer_, 0) > 0 && sock_recv_buffer(peer_, &chain) > 0;)
      text += buf_to_text(chain);
    return text;
  }

  Socket listener_;
  Socket peer_;
  Weak<process_record> client_;
  session_entry* session_ = nullptr;
};

std::string iac(int command, int option) {
  return {'\xff', static_cast<char>(command), static_cast<char>(option)};
}

constexpr int will = 251, wont = 252, do_ = 253, dont = 254;

TEST_F(TelnetTest, EveryNegotiationGetsItsAnswerOnceAndEchoSwitchesTheMode) {
  open_session();
  EXPECT_THAT(screen_text(), testing::HasSubstr("Telnet session connected to 127.0.0.1"));
  EXPECT_EQ(session_->split, 0) << "port 2323 is not split";

  const struct {
    std::string sent;
    std::string answer;
    int16_t echo_after;
  } cases[] = {
      {iac(will, 1), iac(do_, 1), 0},  {iac(will, 1), "", 0},           {iac(will, 5), iac(dont, 5), 0},
      {iac(will, 3), iac(do_, 3), 0},  {iac(do_, 3), iac(will, 3), 0},  {iac(do_, 3), "", 0},
      {iac(do_, 1), iac(wont, 1), 0},  {iac(dont, 3), iac(wont, 3), 0}, {iac(dont, 3), "", 0},
      {iac(dont, 9), iac(wont, 9), 0}, {iac(dont, 9), iac(wont, 9), 0}, {iac(wont, 9), iac(dont, 9), 0},
      {iac(wont, 1), iac(dont, 1), 1}, {iac(wont, 1), "", 1},           {"\xff\xf1", "", 1},
  };
  for (const auto& c : cases) {
    peer_sends(c.sent);
    EXPECT_EQ(peer_received(), c.answer) << testing::PrintToString(c.sent);
    EXPECT_EQ(session_->echo, c.echo_after) << testing::PrintToString(c.sent);
    EXPECT_EQ(session_->mode, c.echo_after ? edit_mode::line : edit_mode::binary);
  }

  peer_sends(
      "A\xff\xff"
      "B\r\n");
  peer_ = {};
  pass_ms(2000);
  const std::string screen = screen_text();
  EXPECT_THAT(screen, testing::HasSubstr("A\xff"
                                         "B"));
  EXPECT_THAT(screen, testing::HasSubstr("Telnet session closed: "));
  EXPECT_THAT(screen, testing::HasSubstr(" at Fri Dec  5 12:00"));
  press("\r");
  EXPECT_FALSE(client_);
  EXPECT_EQ(session_->type, SessionType::free);
}

TEST_F(TelnetTest, WithEchoRefusedTheLineStaysLocal) {
  echo_setting = 1;
  open_session();
  peer_sends(iac(will, 1));
  EXPECT_EQ(peer_received(), iac(dont, 1));
  EXPECT_EQ(session_->echo, 1);
  EXPECT_EQ(session_->mode, edit_mode::line);
}

TEST_F(TelnetTest, TheRecordFileFollowsTheModeThatEchoSets) {
  open_session();
  session_->record = pc::open("rec.txt", "a+t");
  ASSERT_TRUE(session_->record);
  peer_sends("line\r\n");
  peer_sends(iac(will, 1));
  peer_sends("char\r\n");
  peer_sends(iac(wont, 1));
  peer_sends("line again\r\n");
  ASSERT_TRUE(session_->record.flush());
  EXPECT_EQ(read_file("rec.txt"), "line\r\nchar\nline again\r\n");
}

TEST_F(TelnetTest, EnterSendsTheLineEndOrCarriageReturnAndNul) {
  for (const int16_t eol : {0, 1}) {
    eol_setting = eol;
    open_session();
    press("hi\r");
    pass_ms(500);
    EXPECT_EQ(peer_received(), eol ? std::string("hi\r\0", 4) : std::string("hi\r\n"));
    peer_ = {};
    pass_ms(2000);
    press("\r");
    EXPECT_FALSE(client_);
  }
}

TEST_F(TelnetTest, TheSettingsShowAndTakeTheirFirstLetter) {
  const auto run = [](int (*command)(Args), std::vector<std::string> words) { return command(words); };
  EXPECT_EQ(run(echo_command, {"echo"}), 0);
  EXPECT_EQ(run(echo_command, {"echo", "Refuse"}), 0);
  EXPECT_EQ(echo_setting, 1);
  EXPECT_EQ(run(echo_command, {"echo"}), 0);
  EXPECT_EQ(run(echo_command, {"echo", "x"}), -1);
  EXPECT_EQ(run(eol_command, {"eol", "n"}), 0);
  EXPECT_EQ(eol_setting, 1);
  EXPECT_EQ(run(eol_command, {"eol"}), 0);
  EXPECT_EQ(run(eol_command, {"eol", "bad"}), -1);
  EXPECT_EQ(run(eol_command, {"eol", "S"}), 0);
  EXPECT_EQ(eol_setting, 0);
  settle();
  EXPECT_THAT(screen_text(), testing::EndsWith("Echo accept\nEcho refuse\nUsage: echo <refuse|accept>\nEol "
                                               "null\nUsage: eol <standard|null>\n"));
}

TEST_F(TelnetTest, AFailedConnectOrAnUnknownHostFreesTheSession) {
  const struct {
    std::vector<std::string> words;
    const char* text;
  } cases[] = {
      {{"telnet", "127.0.0.1", "2399"}, "Telnet session failed: "},
      {{"telnet", "No.Such.Host"}, "Unknown host no.such.host"},
  };
  for (const auto& c : cases) {
    const Weak<process_record> client = proc_create("telnet", 2048, [&c] { telnet_command(c.words); });
    pass_ms(60'000);
    EXPECT_THAT(screen_text(), testing::HasSubstr(c.text));
    press("\r");
    EXPECT_FALSE(client);
    EXPECT_EQ(current_session, command_session);
  }
}

}  // namespace
}  // namespace mirt
