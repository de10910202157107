/*
 * Follows a message from delivery to the place it ends up: a local area, a job for a remote host,
 * or a job that comes back later because an area was busy. Also covered are the number sequence
 * that names the jobs, mail fetched over POP, and the history of bulletin ids. Tests pass a
 * message file and a recipient list, then compare the spool files byte for byte. Locks held by the
 * test stand in for other processes, and a limited disk or a killed process shows that no partial
 * message or job remains.
 */
#include "zorv/services/store/delivery.h"

#include "tests/unit/zorv/services/store/store_test.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/fetched_mail.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr RecipientKind local = RecipientKind::local;

class DeliveryTest : public StoreTest {
 protected:
  // Builds a fresh message file for each call. With queue_if_busy false, a delivery whose areas
  // are all locked is refused instead of being queued.
  static Delivery deliver(std::string_view message, const RecipientList& to, bool queue_if_busy = true) {
    pc::File file = file_with(message);
    return deliver_local(file, "ann@far", to, queue_if_busy);
  }

  const std::string separator = "From ann@far Fri Dec  5 12:00:00 1997\n";
};

TEST_F(DeliveryTest, EachAreaGetsItsOwnCopy) {
  write_file("/spool/areas", "club.news\n");
  delivery_settings.trace = 1;
  // The message has no To line, so each copy gets its own Apparently-To. The public area also
  // replaces the local Message-Id with a new number, 1 instead of 9, and gets an .inf file; joe's
  // private copy keeps the original id.
  const Delivery outcome =
      deliver(mail(9, "Message-Id: <9@gw.test>\n"), {{"joe@gw.test", local}, {"club.news", local}});
  EXPECT_TRUE(outcome && !outcome.queued_back);

  EXPECT_EQ(text("joe"), crlf(separator + mail(9, "Message-Id: <9@gw.test>\nApparently-To: joe\n") + "\n"));
  EXPECT_EQ(text("club.news"),
            crlf(separator + mail(9, "Message-Id: <1@gw.test>\nApparently-To: club/news\n") + "\n"));
  expect_in_step("joe");
  expect_in_step("club.news");
  EXPECT_TRUE(file_exists("/spool/mail/club/news.inf"));
  EXPECT_FALSE(file_exists("/spool/mail/joe.inf"));
  EXPECT_EQ(take_output(), "New mail for joe from <ann@far>\a\nNew mail for club/news from <ann@far>\a\n");
  EXPECT_THAT(read_file("/spool/mail.log"),
              HasSubstr("Fri Dec  5 12:00:00 1997 deliver: To: joe From: ann@far\r\n"));
}

TEST_F(DeliveryTest, TheIndexShowsTheAddressThatWasMeant) {
  // Columns are the header, the address given at delivery and what the index shows. The local host
  // is dropped in either case and "%" turns back into "@", but gw.test.org is another host. A
  // given address replaces the name in To, though without a To line nothing is shown.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"To: all@GW.test\n", "", "all"},
      {"To: all%ww@gw.test\n", "", "all@ww"},
      {"To: all@gw.test.org\n", "", "all@gw.test.org"},
      {"To: all\n", "sale%eu@gw.test", "sale@eu"},
      {"Cc: all\n", "sale", ""},
  };
  for (const auto& [header, given, shown] : cases) {
    deliver(mail(1, header), {{"box", local, given}});
    EXPECT_EQ(records("box").back().to, shown) << header;
  }
}

TEST_F(DeliveryTest, RemoteRecipientsShareAJobByHost) {
  // Host names ignore case, so x and X share job 1, whose work file lists the host, the sender and
  // then the recipients, last one first.
  EXPECT_TRUE(deliver(mail(1), {{"a@x"}, {"b@y"}, {"c@X"}}));
  EXPECT_THAT(files_in("/spool/mqueue"), ElementsAre("1.txt", "1.wrk", "2.txt", "2.wrk", "sequence.seq"));
  EXPECT_EQ(read_file("/spool/mqueue/1.wrk"), crlf("x\nann@far\nc@X\na@x\n"));
  EXPECT_EQ(read_file("/spool/mqueue/2.txt"), crlf(mail(1)));

  // In queue mode the whole message becomes one job, local and remote recipients together, and no
  // area is touched yet.
  delivery_settings.queue_mode = true;
  EXPECT_TRUE(deliver(mail(1), {{"joe", local}, {"b@y"}}));
  EXPECT_EQ(read_file("/spool/rqueue/3.wrk"), crlf("From: ann@far\nTo: joe\nTo: b@y\n"));
  EXPECT_THAT(files_in("/spool/mail"), IsEmpty());
}

TEST_F(DeliveryTest, BusyAreasAreQueuedBackAsOneJob) {
  const AreaLock first = lock_area("joe");
  // A lock for appending makes an area just as busy for delivery as a full one.
  const AreaLock second = lock_area_for_append("a.b");
  const RecipientList busy = {{"joe", local}, {"a.b", local}};

  EXPECT_FALSE(deliver(mail(1), busy, false));
  EXPECT_THAT(files_in("/spool/mqueue"), IsEmpty());

  // In the second call sue already has her copy. Refusing the message now would invite a repeat
  // that reaches her twice, so the busy areas are queued although the flag says not to.
  for (const Delivery outcome :
       {deliver(mail(1), busy), deliver(mail(2), {busy[0], {"sue", local}, busy[1]}, false)})
    EXPECT_TRUE(outcome && outcome.queued_back);
  for (const char* job : {"1", "2"})
    EXPECT_EQ(read_file(job_path(job, "wrk")), crlf("gw.test\nann@far\njoe\na.b\n"));
  EXPECT_THAT(numbers("sue"), ElementsAre(2));

  // These would come back for ever.
  for (const char* name : {"", "joe.", "con"}) EXPECT_FALSE(deliver(mail(3), {{name, local}})) << name;
}

TEST_F(DeliveryTest, NoJobIsOverwrittenWhenTheSequenceIsLost) {
  EXPECT_EQ(next_message_number(), 1);
  // Each value is unusable as a last number: empty, zero, negative, too long, or 4294967299, which
  // is 2^32+3 and would wrap to 3 in 32 bits. The sequence then restarts low.
  for (const char* bad : {"", "0", "-5", "100000000", "4294967299"}) {
    write_file("/spool/mqueue/sequence.seq", bad);
    EXPECT_EQ(next_message_number(), 2) << bad;
    EXPECT_EQ(read_file("/spool/mqueue/sequence.seq"), "2");
  }
  // The sequence stands at 2, but 3 has a waiting text and 4 a lock, so the new job has to move on
  // to 5.
  write_file("/spool/mqueue/3.txt", "waiting");
  write_file("/spool/mqueue/4.lck", "");
  EXPECT_TRUE(deliver(mail(1), {{"a@x"}}));
  EXPECT_EQ(read_file("/spool/mqueue/3.txt"), "waiting");
  EXPECT_TRUE(file_exists("/spool/mqueue/5.wrk"));
}

TEST_F(DeliveryTest, AJobIsWholeOrAbsentWhereverTheDiskFills) {
  pc::File message = file_with(mail(1));
  for (size_t room = 0;; ++room) {
    // Reset on every round, so the job that finally succeeds is number 42 whatever the failed ones
    // used up.
    write_file("/spool/mqueue/sequence.seq", "41");
    pc::fail_writes_after(room);
    if (deliver_local(message, "ann", {{"a@x"}}, true)) break;
    ASSERT_THAT(files_in("/spool/mqueue"), ElementsAre("sequence.seq")) << room;
    // A failed job may use up a number, but the file must not be emptied or go back. Comparing as
    // text works because both have two digits.
    ASSERT_GE(read_file("/spool/mqueue/sequence.seq"), "41");
  }
  EXPECT_EQ(read_file("/spool/mqueue/42.txt"), crlf(mail(1)));
  EXPECT_EQ(read_file("/spool/mqueue/42.wrk"), crlf("x\nann\na@x\n"));
}

TEST_F(DeliveryTest, AMessageFileThatLostAWriteIsNotDelivered) {
  // The limit applies while the message file is being written and is lifted before delivery, so
  // the refusal has to come from the state of the file itself.
  pc::fail_writes_after(20);
  pc::File message = file_with(mail(1));
  pc::fail_writes_after({});
  EXPECT_FALSE(deliver_local(message, "ann", {{"joe", local}}, true));
  EXPECT_FALSE(deliver_local(message, "ann", {{"a@x"}}, true));
  EXPECT_THAT(files_in("/spool/mail"), IsEmpty());
}

TEST_F(DeliveryTest, AKilledDeliveryLeavesNothing) {
  append("joe", mail(1));
  // 20,000 empty lines make the delivery long enough to be caught halfway. The loop below waits
  // until the text has visibly grown, then the process is killed, and the part already written
  // must be taken back.
  const std::string message = mail(2, "To: joe\n", std::string(20'000, '\n'));
  process_record* server = proc_create("server", 256, [&] { deliver(message, {{"joe", local}}); });
  while (pc::file_info("/spool/mail/joe.txt")->size < 1000) proc_yield();
  proc_kill(server);
  EXPECT_EQ(text("joe"), crlf(stored(1)));
  expect_in_step("joe");
}

TEST_F(DeliveryTest, DeliveryReadsNeitherTheTextNorTheRecords) {
  write_file("/spool/mail/joe.txt", "a scan would find no message here\n");
  // The header claims 7 records and none follow. Delivery adds its own and raises the count to 8,
  // without scanning the text or checking the rest.
  write_file("/spool/mail/joe.ind", std::string("\1\0\7\0\0\0", 6));
  EXPECT_TRUE(deliver(mail(1), {{"joe", local}}));
  EXPECT_EQ(area_message_count("joe"), 8);
}

TEST_F(DeliveryTest, FetchedMailWaitsForItsArea) {
  // The dots come after 512 other characters, in the middle of a line, so they must not be treated
  // as a doubled dot at its start.
  const std::string long_line = std::string(512, 'x') + "..From x\n";
  const Socket server = sock_create(Family::local, SocketKind::stream);
  sock_set_eol(server, "\r\n");
  sock_set_mode(server, SocketMode::ascii);
  pc::File messages = file_with("");
  for (const int number : {1, 2}) {
    // In POP a line starting with a dot is sent with one more, so ".." arrives as ".". The lone
    // dot at the end closes the message.
    sock_put_string(server, mail(number, "To: joe\n", "From me\n..\n.x\n" + long_line) + ".\n");
    messages.write("From ann today\n");
    EXPECT_EQ(pop_receive_message(server, messages, 0), 8);
  }

  AreaLock held = lock_area_for_append("a.b");
  // The area stays locked for 25 seconds, so storing has to wait for it rather than fail.
  proc_create("holder", 256, [&] {
    proc_sleep_ms(25'000);
    held = {};
  });
  EXPECT_TRUE(pop_store_message("a.b", messages, 0));
  const std::string body = ">From me\n.\n.x\n" + long_line;
  const std::string expected = crlf(stored(1, "To: joe\n", body) + stored(2, "To: joe\n", body));
  EXPECT_EQ(text("a.b"), expected);
  expect_in_step("a.b");

  // One byte short of a second copy of both messages: neither may remain, although the first would
  // have fitted.
  pc::fail_writes_after(expected.size() - 1);
  EXPECT_FALSE(pop_store_message("a.b", messages, 0));
  EXPECT_EQ(text("a.b"), expected);
}

TEST_F(DeliveryTest, BulletinIds) {
  // An id ending in the station's own name counts as known without any history. Once a
  // hierarchical address is set, its first part, ALPHA, takes the place of the host name.
  EXPECT_TRUE(bid_known("12_GW"));
  hierarchical_address = "alpha.#north.eu";
  EXPECT_TRUE(bid_known("12_ALPHA"));
  for (const char* bid : {"", "12_gw", "12_alp", "x2_alpha", "7_bravo"}) EXPECT_FALSE(bid_known(bid)) << bid;

  // Room for three bytes breaks the entry off. The file read back below holds just the later id,
  // so the broken piece was removed.
  pc::fail_writes_after(3);
  EXPECT_FALSE(store_bid("6_bravo"));
  pc::fail_writes_after({});
  EXPECT_TRUE(store_bid("7_bravo"));
  EXPECT_EQ(read_file("/spool/history"), "7_bravo 881323200\r\n");
  EXPECT_TRUE(bid_known("7_BRAVO"));
  EXPECT_FALSE(bid_known("7_brav"));

  // While another holder has the history locked, an id is refused rather than written unprotected.
  const FileLock held = lock_bid_history();
  EXPECT_FALSE(store_bid("8_bravo"));
}

}  // namespace
}  // namespace zorv
