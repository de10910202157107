/*
 * Drives the mailbox over loopback telnet connections and checks what callers read, plus the
 * files, log and session state left behind. The fixture writes the account file and starts the
 * server; tests then connect or log in, type lines and compare the answers. A receiving process
 * per client collects incoming bytes, and every exchange empties that buffer, so an answer holds
 * just what arrived since the previous one. Operator commands run directly beside the connections,
 * and limits such as the user maximum are set before the logins they are meant to affect.
 */
#include <list>

#include "platform/drive.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/sysop_mode.h"

namespace zorv {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// ask() recognises the long prompt by this ending. If the command list changes and this does not,
// prompts are no longer cut off and most dialogue rows fail.
const std::string letters = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,O,P,PI,R,S,T,U,V,W,X,Z >\n";
const std::string denied = "Permission denied.\n";
const std::string users_dat = "spool/users.dat";

/// Users reach the mailbox over the loopback interface.
class MailboxServer : public NodeTest {
 protected:
  // The process started by connect() appends to `received` and sets `closed`, while the test reads
  // both. A client must therefore stay at one address for as long as that process runs.
  struct Client {
    Socket socket = sock_create(Family::internet, SocketKind::stream);
    std::string received;
    bool closed = false;

    /// Sends the bytes, and returns what came back, without carriage returns.
    std::string type(std::string_view bytes) {
      // An empty string sends nothing, so type("") collects output that arrived unasked, such as
      // the login banner or an operator's message.
      if (!bytes.empty()) sock_write(socket, bytes_of(bytes));
      // Gives the server and the receiving process time to run; without the wait the buffer would
      // be read before the answer is in it.
      pass_ms(2000);
      std::erase(received, '\r');
      return std::exchange(received, "");
    }

    /// The answer to a line, without the long prompt.
    std::string ask(const std::string& line) {
      const std::string answer = type(line + "\r\n");
      // Cuts from the last "Area: " when the full command list ends the answer, so "Huh?\nArea:
      // ... >\n" becomes "Huh?\n". The short prompt of expert and BBS sessions does not match and
      // stays, which is why their expected answers end in ">\n".
      return answer.ends_with(letters) ? answer.substr(0, answer.rfind("Area: ")) : answer;
    }
  };

  MailboxServer() {
    // A row is a name, a password field and then pairs of directory and number. n0ann has three
    // pairs, and the tests on file rights depend on the differences between them.
    write_file("ftpusers",
               "n0ann secret /home/ann 31 /pub 1 /pub2/drop 2\n"
               "root secret /home 127\n"
               "nocall secret /pub 57\n"
               "limited secret /pub 0x68801\n"
               "banned secret /pub 128\n"
               "n0bbs secret /pub 0x2000\n"
               "n0pro secret /pub 0x4000\n"
               "univperm * /pub 1\n");
    write_file("home/ann/note.txt", "one\r\ntwo\r\n");
    write_file("logs/keep", "");
    run("hostname gw.test");
    run("log on");
    run("start telnet");
  }

  Client& connect() {
    Client& client = clients_.emplace_back();
    EXPECT_EQ(sock_connect(client.socket, internet_address(0x7f000001, 23)), 0);
    // The socket number is copied into the process, but the client is captured by reference, as
    // its buffer and flag are filled in later.
    proc_create("client", 512, [&client, s = client.socket.number()] {
      // The packet is reset after each round so that no text is added twice. A result of zero or
      // less ends the loop, and that is what marks the client as closed.
      for (Packet text; sock_recv_buffer(s, text) > 0; text = {}) client.received += buf_to_text(text);
      client.closed = true;
    });
    return client;
  }

  /// Leaves what followed the password in `greeting`.
  Client& log_in(const std::string& name, const std::string& password = "secret") {
    // The password prompt that answers the name is dropped here; the answer to the password is
    // what stays in `greeting` until the next login replaces it, so check it before logging in
    // someone else.
    Client& client = connect();
    client.ask(name);
    greeting = client.type(password + "\r\n");
    return client;
  }
  std::string greeting;

  /// Each row is a line and its answer.
  static void dialogue(Client& client, const std::vector<std::pair<std::string, std::string>>& rows) {
    // Rows run in order in one session, so a row may depend on what earlier ones did, as when the
    // same file is zapped twice.
    for (const auto& [line, answer] : rows) EXPECT_EQ(client.ask(line), answer) << "after " << line;
  }

  std::string log() const { return read_file(todays_log_path()); }

 private:
  // A list, because adding a client must not move the earlier ones: tests and receiving processes
  // hold references to them.
  std::list<Client> clients_;
};

TEST_F(MailboxServer, ANewUserIsGreetedAndThanked) {
  run("mbox tmsg Hello");
  write_file("spool/motd.txt", "News\n");
  Client& user = connect();
  EXPECT_EQ(user.type(""), "\nZORV (gw.test)\n\nHello\nlogin: ");
  // After the prompt comes the telnet command WILL ECHO (255 251 1): the server takes over
  // echoing, so the client stops showing what is typed.
  EXPECT_EQ(user.ask("N0ANN"), "Password: \xff\xfb\x01");
  // The client's DO ECHO arrives glued to the password and must not become part of it. The server
  // then sends WONT ECHO, which hands echoing back, before the greeting.
  EXPECT_THAT(
      user.type("\xff\xfd\x01secret\r\n"),
      testing::AllOf(StartsWith("\xff\xfc\x01\n[ZORV-1.0-IHM$]\n\nWelcome n0ann,\n"
                                "to the gw.test TCP/IP Mailbox (ZORV 1.0).\nCurrently 1 user.\n"
                                "Third Party mail is not permitted.\n\nNews\nYou have 0 messages.\n"
                                "\n\aPlease type 'REGISTER' at the > prompt.\nArea: n0ann Current msg# "),
                     EndsWith(letters)));
  EXPECT_THAT(status_mailbox_users(), ElementsAre(" n0ann"));
  dialogue(user, {{"lma", "Huh?\n"},
                  {"42 x", "Huh?\n"},
                  {" 42", "No messages\n"},
                  {"; a remark", ""},
                  {"t", "Usage: T hostname\n"},
                  {"[no end", "Bad syntax.\n"},
                  {"o", "The sysop is unavailable just now. Try again later.\n"},
                  {"b", "\nThank you n0ann, for calling gw.test ZORV.\n"}});
  EXPECT_TRUE(user.closed);
  EXPECT_EQ(status_counts.mailbox, 0);
  EXPECT_THAT(log(), testing::AllOf(HasSubstr("MBOX exit: n0ann"), Not(HasSubstr("secret"))));
}

// The refusals differ. A wrong password leads back to the login prompt, a name with a path in it
// never reaches the password prompt, and an empty name closes the connection.
TEST_F(MailboxServer, LoginsAreRefused) {
  Client& guesser = log_in("n0ann", "");
  EXPECT_THAT(greeting, EndsWith("Login incorrect\nlogin: "));
  EXPECT_EQ(guesser.ask("../x"), "login: ");
  EXPECT_EQ(guesser.ask(""), "");
  EXPECT_TRUE(guesser.closed);

  // The password is right here, yet the account is turned away before any greeting and leaves no
  // record in the users file.
  EXPECT_TRUE(log_in("banned").closed);
  EXPECT_THAT(greeting, Not(HasSubstr("ZORV")));
  EXPECT_FALSE(file_exists(users_dat));

  // The earlier callers are gone, so the guest takes the single place and the next connection is
  // refused before it sees a login prompt. What a guest types as password does go into the log.
  run("mbox maxusers 1");
  log_in("guest", "me@home");
  EXPECT_THAT(log(), HasSubstr("MBOX login: guest Password: me@home"));
  EXPECT_EQ(connect().type(""), "Too many mailbox sessions\n");
}

TEST_F(MailboxServer, PrivilegesShapeTheSession) {
  log_in("nocall");
  // The account file gives 57, which is 32+16+8+1. The session holds 17, which is 16+1, so the
  // bits worth 32 and 8 are not carried over.
  EXPECT_EQ(find_mbox_session("nocall")->privileges, 17u);

  Client& limited = log_in("limited");
  for (const char* line :
       {"ip", "ih", "j", "conv", "pi 127.0.0.1", "f @127.0.0.1", "@", "*** linked to guest"}) {
    EXPECT_EQ(limited.ask(line), denied) << line;
  }

  Client& expert = log_in("n0pro");
  EXPECT_THAT(greeting, testing::AllOf(Not(HasSubstr("Welcome")), EndsWith(") >\n")));
  EXPECT_EQ(expert.ask("b"), "");

  Client& bbs = log_in("n0bbs");
  EXPECT_THAT(greeting, EndsWith("\n[ZORV-1.0-IHM$]\n>\n"));
  // A bracketed line is how another system identifies itself. It gets no answer but the prompt,
  // and what it announces is kept in the session's flags, checked below.
  dialogue(bbs, {{"[Far-7.0-HM$]", ">\n"}, {"\x14", "Huh?\n>\n"}});
  const MailboxFlags flags = find_mbox_session("n0bbs")->flags;
  EXPECT_TRUE(flags.hierarchical && flags.message_ids && flags.f_option_peer && !flags.rli_peer);
  bbs.ask("*** Done");
  EXPECT_TRUE(bbs.closed);
}

// Telnet commands are mixed into half-typed lines here. They must be answered or skipped without
// adding a byte to the command being typed.
TEST_F(MailboxServer, TelnetCommandsAndEditingStayOutOfTheLine) {
  Client& user = log_in("n0ann");
  const std::string edit_mode = "\xff\xfa\x22\x01\x01\xff\xf0";
  // The "x" stays pending in the input line while the offer of option 34 (LINEMODE) is accepted
  // and the edit mode sent. Repeating the offer brings the mode again but no second DO.
  EXPECT_EQ(user.type("x\xff\xfb\x22"), "\xff\xfd\x22" + edit_mode);
  EXPECT_EQ(user.type("\xff\xfb\x22"), edit_mode);
  // Options 10 and 24 are refused with WONT and DONT. The WONT for 24 needs no reply, and the
  // request for option 100 gets none.
  EXPECT_EQ(user.type("\xff\xfd\x0a\xff\xfb\x18\xff\xfc\x18\xff\xfd\x64"), "\xff\xfc\x0a\xff\xfe\x18");
  // Completes the "x" typed earlier. The subnegotiation is skipped up to 255 240, and the doubled
  // 255 inside it is data, so the 240 after that does not end it. Backspace removes "q", the null
  // byte is ignored and delete removes "r", which leaves "xm".
  EXPECT_EQ(user.ask("\xff\xfa\x18zz\xff\xff\xf0\xff\xf0\xff\xf1q\b\0r\x7fm"s), "-more- after 20 lines\n");
  // The 0x14 byte ends the command at "xm", so the 5 does not become its argument and the limit is
  // still 20. Nothing typed after that byte shows in the answer.
  EXPECT_EQ(user.ask("xm\x14 5\r\nbye"), "-more- after 20 lines\n");
  // A doubled 255 stands for one data byte, so the interface name is "a" followed by a single
  // 0xff.
  EXPECT_EQ(user.ask("j a\xff\xff"), "Interface \"a\xff\" unknown\n");
}

TEST_F(MailboxServer, AnIdleUserIsDroppedWithoutRunningTheHalfTypedLine) {
  run("mbox tdisc 30");
  Client& typist = log_in("n0ann");
  // Sent without a line end. The command is complete enough to delete the file if the
  // disconnection were taken for the end of the line.
  typist.type("z note.txt");
  Client& uploader = log_in("n0ann");
  uploader.ask("u half.txt");
  // Longer than the idle limit of 30 set above, so both sessions are dropped; the file from the
  // unfinished upload must go with them.
  pass_ms(32'000);
  EXPECT_TRUE(typist.closed && uploader.closed);
  EXPECT_TRUE(file_exists("home/ann/note.txt"));
  EXPECT_FALSE(file_exists("home/ann/half.txt"));
}

TEST_F(MailboxServer, AliasesAndHelp) {
  write_file("spool/help/download.hlp", "About D\n");
  write_file("spool/help/do.hlp", "About the alias\n");
  run("mbox alias do \"d note.txt\"");
  run("mbox alias who \"@hostname\"");
  EXPECT_EQ(run("mbox alias big " + std::string(129, 'x')), "Alias too long!\n");
  Client& user = log_in("n0ann");
  // Aliases match in either case, are listed in capitals and appear newest first. Help looks for
  // the alias's own file, while "d" finds the file of the full command name, download.
  dialogue(user, {{"Do", "one\ntwo\n"},
                  {"who", "gw.test\n"},
                  {"alias", "WHO: @hostname\nDO: d note.txt\n"},
                  {"h do", "About the alias\n"},
                  {"h d", "About D\n"},
                  {"h ../../ftpusers", "No help available.\n"},
                  {"i", "ZORV version 1.0\n"}});
  run("mbox alias WHO \"\"");
  run("mbox showalias on");
  // Uses type() because ask() would cut off the prompt, and the prompt is what shows that DO is
  // now offered in front of the commands and WHO is gone.
  EXPECT_THAT(user.type("?\r\n"),
              testing::AllOf(StartsWith("Aliases: DO\nMail "), EndsWith("DO," + letters)));
}

TEST_F(MailboxServer, RegistrationAndPreferencesLastUntilTheNextVisit) {
  // A foreign record of over 400 characters with no line end. It must come through every rewrite
  // unchanged, with a line end added before the next record.
  const std::string other = "n0old 5 M9 -n" + std::string(400, 'x') + " CA";
  write_file(users_dat, other);
  Client& user = log_in("n0ann");
  EXPECT_EQ(read_file(users_dat), other + "\r\nn0ann 0 M20 A       CT\r\n");

  user.ask("register");
  // The first three rows answer the questions of "register" (name, home BBS, e-mail), so each
  // expected answer is the next question. The last three change preferences that should be saved.
  dialogue(user, {{"Ann", "AX.25 homebbs.(CR=cancel all)\n"},
                  {"n0bbs", "Internet Email.(CR=ignore)\n"},
                  {"ann@gw", ""},
                  {"xm 7", ""},
                  {"xp", "LINEMODE is now enabled\n"},
                  {"xr on", "'Reply-to: ann@gw' header is added when sending mail.\n"}});
  user.ask("b");
  // Written when the user leaves: M7 comes from "xm 7" and the home BBS is in capitals. The two
  // dots in the time allow for the seconds that pass during the test.
  EXPECT_THAT(read_file(users_dat), testing::MatchesRegex(other + "\r\nn0ann 8813232.. M7 R A     P -nAnn "
                                                                  "-hN0BBS -eann@gw CT\r\n"));

  Client& again = log_in("n0ann");
  EXPECT_THAT(greeting, testing::AllOf(HasSubstr("Welcome Ann,"), Not(HasSubstr("REGISTER"))));
  dialogue(again, {{"xm", "-more- after 7 lines\n"}, {"ml nobody", "nobody never connected\n"}});
  EXPECT_THAT(again.ask("ml n0ann"),
              testing::MatchesRegex("Ann, n0ann, last connected via TELNET on Fri Dec  5 12:00:.. 1997\n"
                                    "Home BBS: N0BBS     Internet: ann@gw\n\n"));
  EXPECT_THAT(again.ask("ml"), HasSubstr("last\nn0ann         2   "));
  EXPECT_THAT(again.ask("ms"), HasSubstr("Logins: 2\nUsers: 1\nCount: 1\n"));
}

TEST_F(MailboxServer, TheUsersDatabaseSurvivesAMailboxAndAFullDisk) {
  const std::string lines = "n0bbs 5 M9 -nBert -hN0X -e CT\r\nn0ann 5 M20 A -nAnn CT\r\n";
  write_file(users_dat, lines);
  // A BBS session must not touch the database on leaving, not even its own record.
  log_in("n0bbs").ask("b");
  EXPECT_EQ(read_file(users_dat), lines);

  // With the log off, its writes cannot use up the room that is limited below.
  run("log off");
  // Ten bytes run out inside the first record. The second limit would hold the old file with ten
  // bytes to spare, but not the updated one. Either way the old contents must survive.
  for (const size_t room : {size_t{10}, lines.size() + 10}) {
    Client& user = log_in("n0ann");
    pc::fail_writes_after(room);
    user.ask("b");
    pc::fail_writes_after(std::nullopt);
    EXPECT_EQ(read_file(users_dat), lines);
  }
}

// An area counts as having new mail through its .inf file, so "quiet", which has none, is not
// listed. Names wrap after six to a line, and "sub/g" is shown as "sub.g".
TEST_F(MailboxServer, AreasWithNewMailAreListedAtLogin) {
  write_file("spool/areas", "a\nb\nquiet\nc\nd\ne\nf\nsub/g\n");
  for (const std::string area : {"a", "b", "c", "d", "e", "f", "sub/g"})
    write_file("spool/mail/" + area + ".inf", "");
  // This last login lies far beyond the test's clock in 1997, so no area is newer than it.
  write_file(users_dat, "root 4000000000 M20 A CT\r\n");
  log_in("n0ann");
  EXPECT_THAT(greeting, HasSubstr("New mail in: a  b  c  d  e  f  \nsub.g  \n"));
  EXPECT_EQ(log_in("root").ask("an"), "No new bulletins since last login\n");
}

TEST_F(MailboxServer, LinkingNeedsTrustOrAnOpenAccount) {
  Client& guest = log_in("guest");
  // Other spellings of an existing account, or of no name at all. In the quoted one, octal 101 is
  // 65, the letter A, so it reads N0ANN.
  for (const std::string name : {"n0ann", "n0ann-1", "../n0ann", "-1", "\"N0\\101NN\""}) {
    EXPECT_EQ(guest.ask("*** linked to " + name), denied) << name;
  }
  // n0new has no row in the account file, so a guest may link to it, and the "-3" is dropped from
  // the name. Linking on to n0ann is still refused.
  dialogue(guest, {{"*** linked to", ""},
                   {"*** linked to n0new-3", "Oh, hello n0new.\n"},
                   {"[Far-1-$]", ">\n"},
                   {"*** linked to n0ann", denied + ">\n"}});

  write_file("ftpusers", "n0bbs secret /pub 0x2400\nroot secret / 127\nbanned * /pub 128\n");
  Client& bbs = log_in("n0bbs");
  EXPECT_EQ(bbs.ask("*** linked to root"), "Oh, hello root.\n>\n");
  // The account says 127 (0x7f), but a linked session gets 0x17: the bits 0x40, 0x20 and 0x08 are
  // withheld and no_send is added.
  EXPECT_EQ(find_mbox_session("root")->privileges, privilege::no_send | 0x17);
  EXPECT_EQ(find_mbox_session("root")->area.name, "root");
  bbs.ask("*** linked to banned");
  EXPECT_TRUE(bbs.closed);
}

TEST_F(MailboxServer, FilesStayWithinTheUsersRights) {
  // 46 bytes that a text-mode read would spoil: a line end, 0x1a and nulls. A uuencoded line
  // carries at most 45 bytes and starts with the count plus 32, hence "M" (77) for the first line
  // and "!" (33) for the single byte left over.
  write_file("pub/data.bin", "\r\n\x1a" + std::string(42, '\0') + "\x1a");
  write_file("pub2/drop/old.txt", "old");
  Client& user = log_in("n0ann");
  // Each line leaves the permitted directories, by parent steps, backslashes, a drive letter or a
  // wildcard, or asks for a right not held there. In /pub2/drop an existing file can be neither
  // replaced nor read.
  for (const char* line :
       {"d /ftpusers", "d ../../ftpusers", "du ..\\..\\ftpusers", "d c:/ftpusers", "w ..", "w /p*",
        "z /pub/data.bin", "u /pub/new", "u /pub2/drop/old.txt", "d /pub2/drop/old.txt"}) {
    EXPECT_EQ(user.ask(line), denied) << line;
  }
  EXPECT_THAT(user.ask("w"), StartsWith("note.txt"));
  dialogue(user, {{"d", "Usage: D[U] <filename>\n"},
                  {"d none", "Can't open \"/home/ann/none\": No such file or directory\n"},
                  {"du /pub/data.bin",
                   "begin 755 /pub/data.bin\nM#0H:" + std::string(56, ' ') + "\n!&@  \n \nend\nsize 46\n"},
                  {"z note.txt", ""},
                  {"z note.txt", "Zap failed: No such file or directory\n"}});
}

TEST_F(MailboxServer, AnUploadIsKeptWholeOrNotAtAll) {
  Client& user = log_in("n0ann");
  const std::string full_line(127, 'x');
  EXPECT_EQ(user.ask("u a.txt"), "Send file,  End with /EX or ^Z in first column (^A aborts):\n");
  // 0x14 acts as a line end. A line of exactly 127 characters is stored whole, and a longer one is
  // split after 127. The "/ex" left over then begins a stored line but not a typed one, so it does
  // not end the upload; the last "/EX" does.
  EXPECT_EQ(user.ask("One\x14two\r\n" + full_line + "\r\n" + full_line + "/ex\r\n/EX"), "");
  EXPECT_EQ(read_file("home/ann/a.txt"), "One\r\ntwo\r\n" + full_line + "\r\n" + full_line + "\r\n/ex\r\n");

  user.ask("u b.txt");
  EXPECT_EQ(user.ask("text\r\n\x01"), "Msg aborted\n");
  EXPECT_FALSE(file_exists("home/ann/b.txt"));

  user.ask("u c.txt");
  pc::fail_writes_after(10);
  // After the disk fills, the rest of the upload must still be swallowed as text. Each of these
  // lines would otherwise run as a command that deletes a.txt, and the error is reported only at
  // the end marker.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(user.ask("z a.txt " + std::string(100, 'x')), "");
  EXPECT_EQ(user.ask("\x1a"), "Can't create \"/home/ann/c.txt\": No space left on device\n");
  EXPECT_FALSE(file_exists("home/ann/c.txt"));
  EXPECT_TRUE(file_exists("home/ann/a.txt"));
}

TEST_F(MailboxServer, SysopModeTakesTheRightAnswerAmongDecoys) {
  const std::string password = "abcdefghij";
  run("mbox password " + password);
  Client& root = log_in("root");
  root.ask("@");
  // A wrong answer is met with silence, and the empty line gives up the attempt, so "hostname" is
  // back to being an unknown mailbox command.
  dialogue(root, {{"wrong", ""}, {"", ""}, {"hostname", "Huh?\n"}});

  std::string answer;
  // The challenge is a list of positions counted from 0, and the answer is the characters found
  // there: "3 0" would pick the fourth and the first.
  for (const std::string& position : split_words(root.ask("@"))) answer += password.at(std::stoul(position));
  ASSERT_EQ(answer.size(), 5u);
  // The right answer counts even with other characters after it and wrong lines around it, so
  // someone watching cannot tell which line mattered.
  EXPECT_THAT(root.ask("decoy\r\n" + answer + "xx\r\ndecoy\r\n"),
              testing::MatchesRegex("\n\aType 'exit' to return\n[0-9]+ Zorv> "));
  EXPECT_THAT(root.ask("hostname"), StartsWith("gw.test\n"));
  EXPECT_THAT(root.ask("mb pass hunter2"), StartsWith(denied));
  EXPECT_THAT(run("mbox"), HasSubstr("Telnet   (root @ 127.0.0.1)           -> Sysop mode\n"));
  EXPECT_THAT(log_in("guest").ask("m"), Not(HasSubstr("Sysop")));
  EXPECT_EQ(root.ask("exit"), "");
  EXPECT_THAT(log(), testing::AllOf(HasSubstr("MBOX sysop: hostname"), Not(HasSubstr("hunter2"))));
}

TEST_F(MailboxServer, SecretsAreLeftOutOfLoggedCommands) {
  // Each pair is a typed line and its logged form. Abbreviated commands, unfinished quotes, values
  // glued to an option and commands nested in "at" must all lose their secret. Lines without one
  // stay as typed, double spaces included.
  const std::pair<const char*, const char*> cases[] = {
      {"MB  PASSW \"a b\"", "MB PASSW"},
      {"mbox password \"a\\", "mbox password"},
      {"mbox  past flush", "mbox  past flush"},
      {"remo -p 9 -k key -skey far exit", "remo -p 9 -k -s far exit"},
      {"pp pp0 p u ann key", "pp pp0 p u ann"},
      {"pop a far 60 1:00-2:00 pop3 box ann key", "pop a far 60 1:00-2:00 pop3 box ann"},
      {"pop a 10.0.0.1 pop3 box ann key", "pop a 10.0.0.1 pop3 box ann"},
      {"at 1200 \"remote -s key\"", "at 1200 remote -s"},
      {"# remark", "# remark"},
  };
  for (const auto& [line, logged] : cases) EXPECT_EQ(without_secrets(line), logged);
}

TEST_F(MailboxServer, TheOperatorWritesToUsersAndResetsThem) {
  Client& user = log_in("n0ann");
  Client& bbs = log_in("n0bbs");
  // Names match in either case. The BBS session receives neither message, and writing to an
  // unknown name or number disturbs nobody.
  run("write N0ANN \"one thing\"");
  run("writeall another");
  run("write nobody lost");
  run("write 9999 lost");
  EXPECT_EQ(user.type(""), "*** Msg from SYSOP: one thing\n*** Msg from SYSOP: another\n");
  EXPECT_EQ(bbs.type(""), "");

  user.ask("u half.txt");
  EXPECT_EQ(run("mbox reset n0ann"), "mbox user n0ann reset\n");
  pass_ms(1000);
  EXPECT_TRUE(user.closed);
  EXPECT_FALSE(file_exists("home/ann/half.txt"));
  EXPECT_EQ(run("mbox reset"), "n0bbs\n");

  // Killing the process skips the normal farewell, yet the session must still vanish from the user
  // list.
  proc_kill(find_mbox_session("n0bbs")->process);
  EXPECT_EQ(run("mbox"), "Users:\n\n");
}

TEST_F(MailboxServer, ThirdPartyMailGoesOffWithTheRoutingHeader) {
  run("third-party on");
  run("mbox header on");
  EXPECT_TRUE(station.third_party);
  run("mbox header off");
  EXPECT_FALSE(station.third_party);
}

}  // namespace
}  // namespace zorv
