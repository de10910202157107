/*
 * Drives the convers server over real connections, as users who sign on with "/n" and as
 * neighbouring hosts that speak the host protocol, and checks the exact text each side receives.
 * The fixture starts one server on port 3600 for each test; join() signs a user on and leaves its
 * connection with nothing unread, so that later comparisons start clean. read_until() waits for an
 * expected ending, while pending() takes what is there and so can show that nothing was sent. The
 * last tests look into the server's own tables, convers_connections and convers_links, and move
 * the clock to reach its timeouts.
 */
#include "mirt/services/convers/convers.h"

#include "mirt/kernel/text/path.h"
#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

// The lead of a host protocol line: a slash and two bytes outside ASCII, followed directly by the
// command word. It is kept as a view, so the tests copy it into a std::string before they append
// to it.
constexpr std::string_view host = "/\xff\x80";

TEST(ConversText, WordsAreIndentedToColumnTenAndWrappedBeforeColumnEighty) {
  // Twenty words of five columns each, counting the blank. After the ten-character prefix and a
  // blank, 13 words end at column 75; a 14th would reach 80, so the other 7 go to the next line
  // behind ten blanks.
  const std::string word_run = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "word ";
    return text;
  }();
  const struct {
    std::string prefix;
    std::string text;
    std::string formatted;
  } cases[] = {
      {"<ann>:", "hello   all", "<ann>:    hello all\n"},
      {"<a-long-name>:", "hi", "<a-long-name>: hi\n"},
      {"<*bob*>:", "", "<*bob*>:\n"},
      {"<*n0bob*>:", word_run,
       "<*n0bob*>: word word word word word word word word word word word word word\n"
       "          word word word word word word word\n"},
      // A word that does not fit on a line of its own still goes out whole.
      {"<a>:", std::string(90, 'x'), "<a>:      " + std::string(90, 'x') + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(convers_format_text(c.prefix, c.text), c.formatted) << c.text;
}

class ConversTest : public ServerTest {
 protected:
  static constexpr uint16_t port = 3600;

  ConversTest() { start(convers_start, {"convers", std::to_string(port)}); }

  /// A user who has signed on, with what the server said until then read.
  Socket join(const std::string& name, const std::string& channel = "") {
    // The prompt and the greeting are both read here, because a test that compares a whole answer
    // would otherwise find them in front of it. An empty channel name leaves the channel out of
    // the sign-on line, which puts the user on channel 0.
    Socket s = call(port);
    EXPECT_EQ(read_until(s, "'/n <call>'\n\n"), "\npse login with '/n <call>'\n\n");
    send(s, "/n " + name + (channel.empty() ? "" : " " + channel) + "\r\n");
    EXPECT_THAT(read_until(s, "help.\n"), testing::StartsWith("conversd @ node.ampr.org mirt"));
    settle();
    return s;
  }

  /// Everything that has arrived by now, without waiting for more.
  static std::string pending(int s) {
    // Lines still on their way are let through first; without this an empty result would not show
    // that the server stayed silent.
    settle();
    std::string text;
    // Non-blocking mode makes the loop end when the queue is empty instead of waiting. The earlier
    // mode is put back afterwards, since read_until() uses the same socket and has to wait.
    const bool before = sock_set_noblock(s, true);
    for (Packet chain; sock_recv_buffer(s, &chain) > 0; chain = {}) text += buf_to_text(chain);
    sock_set_noblock(s, before);
    return text;
  }

  // Fits only commands whose answer closes with a line of three stars, such as /who and /links.
  static std::string ask(int s, const std::string& line) {
    send(s, line + "\n");
    return read_until(s, "***\n");
  }
};

TEST_F(ConversTest, ChannelsCarryTalkToTheirUsersOnlyAndNeverBackToTheSpeaker) {
  // The name is typed with a capital, yet the private message further down arrives from "ann": the
  // server shows names in lower case.
  Socket ann = join("Ann", "5");
  Socket bob = join("bob", "5");
  EXPECT_EQ(pending(ann), "*** bob signed on.\a\n");
  // Without a channel cy lands on channel 0, so ann on channel 5 is told nothing.
  Socket cy = join("cy");
  EXPECT_EQ(pending(ann), "");

  send(bob, "hello five\r\n");
  EXPECT_EQ(read_until(ann, "\n"), "<bob>:    hello five\n");
  EXPECT_EQ(pending(bob), "");
  EXPECT_EQ(pending(cy), "");

  send(cy, "/c 7\n");
  EXPECT_EQ(read_until(cy, "\n"), "*** Now on channel 7.\n");
  send(bob, "/channel 7\n");
  EXPECT_EQ(read_until(bob, "\n"), "*** Now on channel 7.\n");
  // To those who stay behind a change of channel is a switch; to those on the new channel the same
  // user signs on.
  EXPECT_EQ(pending(ann), "*** bob switched to channel 7.\n");
  EXPECT_EQ(pending(cy), "*** bob signed on.\a\n");

  // Bob is on channel 7 while these run. 4294967303 is 2^32 + 7, so a number cut to 32 bits would
  // come out as 7 and be answered with "Already on channel 7". The rows with an empty answer are
  // lines that the server drops without a word: a second sign-on, a message without text and a
  // line that starts with a control byte.
  const struct {
    std::string line;
    std::string answer;
  } replies[] = {
      {"/c", "*** You are on channel 7.\n"},
      {"/c 7", "*** Already on channel 7.\n"},
      {"/c 32767", "*** Channel numbers must be in the range 0..32766.\n"},
      {"/c 4294967303", "*** Channel numbers must be in the range 0..32766.\n"},
      {"/c -1", "*** Channel numbers must be in the range 0..32766.\n"},
      {"/frobnicate", "*** Unknown command '/frobnicate'. Type /HELP for help.\n"},
      {"/msg nobody hi", "*** No such user: nobody.\n"},
      {"/n other", ""},
      {"/msg cy", ""},
      {"\x01 not printable", ""},
  };
  for (const auto& r : replies) {
    send(bob, r.line + "\n");
    EXPECT_EQ(pending(bob), r.answer) << r.line;
  }
  // None of bob's commands may have been passed on as talk, neither to the channel he left nor to
  // the one he is on.
  EXPECT_EQ(pending(ann), "");
  EXPECT_EQ(pending(cy), "");

  send(ann, "/m cy " + std::string(3, 'x') + " y\n");
  EXPECT_EQ(read_until(cy, "\n"), "<*ann*>:  xxx y\n");
  send(bob, "/q\n");
  EXPECT_EQ(read_until(cy, "\n"), "*** bob signed off.\n");
  // An empty ending reads up to the close of the connection, so this shows both that the server
  // hung up and that it said nothing before.
  EXPECT_EQ(read_until(bob, ""), "");
}

TEST_F(ConversTest, WhoListsUsersByChannelAndTheLongFormCountsBytes) {
  Socket ann = join("ann", "5");
  Socket bob = join("bob", "5");
  Socket cy = join("cy");
  // Takes bob's sign-on notice away, which would otherwise stand before the first list.
  pending(ann);
  // Channels are listed in rising order, and within a channel the latest user comes first.
  EXPECT_EQ(ask(ann, "/w q"), "Channel Users\n      0 cy\n      5 bob ann\n***\n");
  EXPECT_EQ(ask(ann, "/who"),
            "User     Host     Via      Channel   Time\n"
            "cy       node.amp                0  12:00\n"
            "bob      node.amp                5  12:00\n"
            "ann      node.amp                5  12:00\n"
            "***\n");
  const std::string long_list = ask(bob, "/who long");
  EXPECT_THAT(long_list, testing::HasSubstr("Time HQueue Receivd Xmitted\n"));
  // The 20 bytes received from bob are "/n bob 5" with carriage return and newline, 10 bytes, and
  // "/who long" with its newline, another 10. A change to the line that join() sends changes this
  // number. The host name is cut to the eight columns of its field.
  EXPECT_THAT(long_list,
              testing::HasSubstr("bob      node.amp                5  12:00      0      20      85\n"));
  EXPECT_EQ(ask(cy, "/l"), "Host     State         Since\n***\n");
  EXPECT_THAT(ask(cy, "/?"), testing::StartsWith("Commands may be abbreviated. Commands are:\n/?  "));
}

TEST_F(ConversTest, InvitationsReachTheUserAndTellTheInviter) {
  Socket ann = join("ann", "5");
  Socket bob = join("bob");
  send(ann, "/i bob\n");
  EXPECT_EQ(read_until(bob, "\a\a\n"),
            "\n\a\a*** Message from ann at 12:00 ...\nPlease join convers channel 5.\n\a\a\n");
  EXPECT_EQ(read_until(ann, "\n"), "*** Invitation sent to bob @ node.ampr.org\n");
  send(bob, "/c 5\n");
  // Bob's own confirmation is awaited first, so he is on channel 5 by the time ann invites him
  // again.
  read_until(bob, "5.\n");
  EXPECT_EQ(read_until(ann, "\n"), "*** bob signed on.\a\n");
  send(ann, "/invite bob\n");
  EXPECT_EQ(read_until(ann, "\n"), "*** User bob is already on this channel.\n");
  // An unknown name brings no error to the inviter, as the user may be on another host; the link
  // test below shows the invitation going out to the far host.
  send(ann, "/invite nobody\n");
  EXPECT_EQ(pending(ann), "");
}

TEST_F(ConversTest, AHostLinkCarriesUsersAndMessagesBothWays) {
  Socket ann = join("ann", "5");
  Socket far = call(port);
  read_until(far, "\n\n");
  // The HOST line turns the connection from a caller into a link. The server answers with its own
  // HOST line and then a USER line for the user it already has, whose last number is the channel,
  // here 5.
  send(far, std::string(host) + "HOST far.net\n");
  EXPECT_EQ(read_until(far, "5\n"), std::string(host) + "HOST node.ampr.org\n" + std::string(host) +
                                        "USER ann node.ampr.org 0 -1 5\n");
  send(far, std::string(host) + "USER zed far.net 0 -1 5\n");
  EXPECT_EQ(read_until(ann, "\n"), "*** zed signed on.\a\n");
  // The command is in lower case on purpose of the check: host commands are accepted in either
  // case.
  send(far, std::string(host) + "cmsg zed 5 from afar\n");
  EXPECT_EQ(read_until(ann, "\n"), "<zed>:    from afar\n");
  send(far, std::string(host) + "UMSG zed ann psst\n");
  EXPECT_EQ(read_until(ann, "\n"), "<*zed*>:  psst\n");

  // From here on the traffic runs the other way: talk on a channel that zed is on goes out as
  // CMSG, and a private message to him as UMSG.
  send(ann, "to zed\n");
  EXPECT_EQ(read_until(far, "\n"), std::string(host) + "CMSG ann 5 to zed\n");
  send(ann, "/msg zed hi\n");
  EXPECT_EQ(read_until(far, "\n"), std::string(host) + "UMSG ann zed hi\n");
  send(ann, "/invite nobody\n");
  EXPECT_EQ(read_until(far, "\n"), std::string(host) + "INVI ann nobody 5\n");
  // An invitation from a far host is carried out here, and the confirmation travels back over the
  // link as a private message from "conversd" to the inviter.
  send(far, std::string(host) + "INVI zed ann 9\n");
  EXPECT_THAT(read_until(ann, "\a\a\n"), testing::HasSubstr("Message from zed at"));
  EXPECT_EQ(read_until(far, "\n"),
            std::string(host) + "UMSG conversd zed *** Invitation sent to ann @ node.ampr.org\n");

  // Via names the link through which a user is reached and stays blank for a user of this node.
  EXPECT_EQ(ask(ann, "/who"),
            "User     Host     Via      Channel   Time\n"
            "zed      far.net  far.net        5  12:00\n"
            "ann      node.amp                5  12:00\n"
            "***\n");
  EXPECT_EQ(ask(ann, "/links"), "Host     State         Since\nfar.net  Connected     12:00\n***\n");

  // A second HOST on the link is not the protocol's; a user's line is nothing from a host.
  send(far, std::string(host) + "HOST other\nplain words\n/who\n");
  EXPECT_EQ(pending(far), "");

  // Assigning an empty socket closes the link. Its users can no longer be reached, so they are
  // signed off one by one and vanish from the list.
  far = {};
  EXPECT_EQ(read_until(ann, "\n"), "*** zed signed off.\n");
  EXPECT_EQ(ask(ann, "/who q"), "Channel Users\n      5 ann\n***\n");
}

TEST_F(ConversTest, ANewHostOfAKnownNameClosesTheOldConnectionAndAllItsUsers) {
  Socket ann = join("ann");
  // The prompt is left unread on purpose: the read to the end of this connection further down then
  // shows everything it was ever sent.
  Socket first = call(port);
  send(first, std::string(host) + "HOST far\n" + std::string(host) + "USER x far 0 -1 0\n" +
                  std::string(host) + "USER y far 0 -1 0\n");
  // Reads past both sign-on notices, so that the next thing ann hears is about the old link's end.
  read_until(ann, "y signed on.\a\n");
  Socket second = call(port);
  send(second, std::string(host) + "HOST far\n");
  // Every user behind the old link signs off, not only the first.
  EXPECT_EQ(read_until(ann, "x signed off.\n"), "*** y signed off.\n*** x signed off.\n");
  // The old link gets no sign-off lines for its own users before it is closed; its last line is
  // the USER line for ann.
  EXPECT_EQ(read_until(first, ""), "\npse login with '/n <call>'\n\n" + std::string(host) +
                                       "HOST node.ampr.org\n" + std::string(host) +
                                       "USER ann node.ampr.org 0 -1 0\n");
  // One entry remains for the name, that of the second connection.
  EXPECT_EQ(ask(ann, "/l"), "Host     State         Since\nfar      Connected     12:00\n***\n");
}

TEST_F(ConversTest, HostileLinesLeaveTheServerServingAndTheHeapLevel) {
  Socket ann = join("ann");
  // Blocks handed out and not yet given back. The first count is taken with ann signed on, so her
  // own state is part of both sides of the comparison.
  const auto blocks_in_use = [] { return heap_counters.allocations - heap_counters.frees; };
  const uint32_t before = blocks_in_use();
  {
    Socket noise = call(port);
    send(noise, std::string(5000, 'z') + "\n");
    std::string binary;
    // As 37 is odd, the products run through all 256 byte values, sixteen times over. Newlines are
    // among them, so the noise falls into many short lines with arbitrary beginnings.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37);
    send(noise, binary);
    send(noise,
         std::string(host) + "USER\n" + std::string(host) + "HOST\n/" + std::string(3000, '\xff') + "\n");
  }
  settle();
  // Ann is alone on her channel, so nobody receives this overlong line; the list that follows
  // shows that she is still signed on and still served.
  send(ann, std::string(3000, 'a') + "\n");
  settle();
  EXPECT_EQ(ask(ann, "/w q"), "Channel Users\n      0 ann\n***\n");
  // A user may send a line of the longest length, which is passed on whole.
  Socket bob = join("bob");
  send(ann, std::string(2000, 'b') + "\n");
  EXPECT_EQ(read_until(bob, "\n"), "<ann>:    " + std::string(2000, 'b') + "\n");
  bob = {};
  // Ten minutes of simulated time pass before the count, so that memory held only for a while
  // after a close does not look like a leak.
  pass_ms(600'000);
  // What the others were told is read, so that it holds no buffers.
  EXPECT_EQ(pending(ann), "*** bob signed on.\a\n*** bob signed off.\n");
  EXPECT_EQ(blocks_in_use(), before);
}

TEST_F(ConversTest, UnidentifiedConnectionsAreClosedByAPurgeAfterFiveMinutes) {
  Socket idle = call(port);
  read_until(idle, "\n\n");
  // Two seconds more than five minutes. Another user then signs on and leaves before the idle
  // connection is read to its end.
  pass_ms(302'000);
  { Socket passing = join("ann"); }
  EXPECT_EQ(read_until(idle, ""), "");
  settle();
  // Both the purged connection and that of the user who left must be gone from the table.
  EXPECT_TRUE(convers_connections.empty());
}

TEST_F(ConversTest, APermanentLinkIsRetriedWithDoublingDelays) {
  // A restarted "cperm" reads the file anew. Nothing listens on the compressed port, so every attempt
  // fails at once.
  write_file("convers.cfg", "# this node\nNode\n\n127.0.0.1 x secret\nnever.net q\n");
  // The server of the fixture started before the configuration was written, so it is stopped and
  // started again.
  convers_stop({});
  start(convers_start, {"convers", std::to_string(port)});
  // The comment, the blank line and the node's own name make no link, which leaves the two host
  // lines.
  ASSERT_EQ(convers_links.size(), 2u);
  // Waits until the link has set the time of its first attempt, since the steps below are counted
  // from that moment.
  ASSERT_TRUE(
      pass_until([] { return convers_links[0]->attempts == 0 && convers_links[0]->next_attempt > 0; }));
  EXPECT_EQ(convers_host_name, "node");
  const struct {
    uint32_t seconds;
    // Added up, the checks fall at 59, 61, 178, 182, 418 and 422 seconds, just before and after
    // attempts at about 60, 180 and 420. The waits between are thus 60, 120 and 240 seconds.
    int attempts;
  } steps[] = {{59, 0}, {2, 1}, {117, 1}, {4, 2}, {236, 2}, {4, 3}};
  for (const auto& step : steps) {
    pass_ms(step.seconds * 1000);
    EXPECT_EQ(convers_links[0]->attempts, step.attempts) << step.seconds;
  }
  EXPECT_EQ(convers_links[1]->attempts, 3);
}

TEST_F(ConversTest, APermanentLinkForgetsItsConnectionWhenItEndsAndDialsAgain) {
  // The test plays the far host on the port that the link dials.
  write_file("convers.cfg", "node\n127.0.0.1 t secret\n");
  convers_stop({});
  // The server moves to port 3700 because the test itself needs port 3600, the one that the link
  // dials.
  start(convers_start, {"convers", "3700"});
  const Socket listener = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  const socket_address here{.port = port};
  ASSERT_EQ(sock_bind(listener, &here, 16), 0);
  ASSERT_EQ(sock_listen(listener, 1), 0);
  // The alarm keeps a missing call from blocking the test for good; the callers check that the
  // socket they get is valid.
  const auto dialled = [&listener] {
    const Alarm limit(1000);
    return Socket::adopt(sock_accept(listener));
  };
  // The far host first gets the third word of the link's configuration line, then the HOST line,
  // and after these the prompt that every caller gets.
  const std::string greeting = "secret\n" + std::string(host) + "HOST node\n\npse login with '/n <call>'\n\n";

  pass_ms(61'000);
  Socket far = dialled();
  ASSERT_TRUE(far);
  EXPECT_EQ(read_until(far, "'/n <call>'\n\n"), greeting);
  far = {};
  settle();
  // A number left here could later belong to some other connection, which would then be taken for
  // the link.
  EXPECT_EQ(convers_links[0]->socket, 0);
  // A caller that comes next is a caller, whatever number its socket has.
  const Socket caller = call(3700);
  EXPECT_EQ(read_until(caller, "'/n <call>'\n\n"), "\npse login with '/n <call>'\n\n");
  EXPECT_EQ(pending(caller), "");

  // One second past the doubled wait of 120 seconds. The first call counts as an attempt although
  // it got through, so the count is now 2.
  pass_ms(121'000);
  EXPECT_EQ(convers_links[0]->attempts, 2);
  const Socket again = dialled();
  ASSERT_TRUE(again) << "dialled again";
  EXPECT_EQ(read_until(again, "'/n <call>'\n\n"), greeting);
}

}  // namespace
}  // namespace mirt
