/*
 * Checks the files behind a mail area: the text with the messages, the index that describes it,
 * and the locks around both. Tests build a text by appending or by editing it directly, run a
 * sync, rewrite or start-up repair, and then compare the two files. The failure tests allow the
 * disk one more byte on each round until the operation succeeds, so every point of interruption is
 * tried. A message must end up whole or absent, and an index that disagrees with its text must not
 * lead to a change of that text.
 */
#include "tests/unit/zorv/services/store/store_test.h"
#include "zorv/services/store/date.h"
#include "zorv/services/store/recovery.h"
#include "zorv/services/store/rewrite.h"

namespace zorv {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;

using AreaTest = StoreTest;

// Messages are numbered from 1 by position, not by the number in their Message-Id.
MessageEdit drop_second(int n, const index_record&) { return {.drop = n == 2}; }

TEST_F(AreaTest, IndexBytes) {
  write_file("/spool/areas", "# ours\nclub/news about the club\n");
  ASSERT_TRUE(append("Club.News", mail(0x010203,
                                       "From: Ann <ann@far>\nTo: all (everyone)\nSubject: two\n\tlines\n"
                                       "Reply-To: (a (b)) r@far\nmessage-id: <1@far>\n"
                                       "Date: 1 Jan 70 00:04:16 GMT\nCc: a, B <b@x>,\n c\n"
                                       "X-Forwarded-To: abcdefghijk\nX-Forwarded-To: z\n")));
  ASSERT_TRUE(append("club.news", "Status: R\nX-BBS-Hold: yes\nX-BBS-Msg-Type: T\n"));
  // Numbers are stored low byte first: 0x010203 becomes 3 2 1 0, and 00:04:16 on 1 January 1970 is
  // 256 seconds, so 0 1 0 0. A record starts with its length less the two length bytes, 0x4a or 74
  // for the first. Copy and forwarding lists run backwards, forwarding names are cut to nine
  // characters, and comments in parentheses are dropped.
  EXPECT_EQ(read_file("/spool/mail/Club/News.ind"),
            "\1\0\2\0\1\0"s  // version, records, new records
            "\x4a\0\3\2\1\0B\0\x36\1\0\0all\0ann@far\0two lines\0r@far\0001@far\0"s
            "\xc0\xec\x87\x34\0\1\0\0c\0b@x\0a\0\0z\0abcdefghi\0\0"s
            "\x19\0\0\0\0\0T\x0a\x41\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s);
  expect_in_step("club.news");
}

TEST_F(AreaTest, Dates) {
  // The zone name does not shift the time, so EST gives the same result as none. Two-digit years
  // below 70 belong to the next century: 69 is read as 2069. Whatever cannot be read, or lies
  // before 1970, gives 0.
  const std::pair<const char*, uint32_t> cases[] = {
      {"Fri, 05 Dec 1997 12:00:00 EST", start_time},
      {"  5 dec 97 12:00:00", start_time},
      {"1 Jan 69 00:00:00", 3124224000},
      {"1 Jan 2026 00:00:01", 1767225601},
      {"Fri, 5 Dec 97 12:00:0", 0},
      {"05 Dex 1997 12:00:00", 0},
      {"05 Dec 197 12:00:00", 0},
      {"05 Dec 1950 12:00:00", 0},
      {"seventeen-or-more-letters", 0},
      {"Friday,", 0},
  };
  for (const auto& [written, time] : cases) EXPECT_EQ(parse_mail_date(written), time) << written;

  // In POSIX notation "-1" means one hour ahead of UTC, so noon prints as 13:00, with the zone cut
  // to three letters. Parsing then reads that as local time again, which makes the round trip
  // exact.
  setenv("TZ", "WEST-1", 1);
  tzset();
  EXPECT_EQ(format_mail_date(start_time), "Fri, 05 Dec 1997 13:00:00 WES\n");
  EXPECT_EQ(parse_mail_date(format_mail_date(start_time)), start_time);
}

TEST_F(AreaTest, DamagedIndexesAreRefused) {
  append("joe", mail(1));
  const std::string good = read_file("/spool/mail/joe.ind");
  std::vector<std::string> damaged = {"\2" + good.substr(1), good + 'x', good};
  // Byte 6, right after the six-byte header, is the low byte of the first record's length. Raising
  // it makes the record take in the extra "x", and lowering it leaves a byte over, so both files
  // are wrong in the record alone.
  ++damaged[1][6];
  --damaged[2][6];
  // Adds every shorter version of the good index, from the empty file up to one missing its last
  // byte.
  for (size_t length = 0; length < good.size(); ++length) damaged.push_back(good.substr(0, length));
  for (const std::string& index : damaged) {
    write_file("/spool/mail/joe.ind", index);
    EXPECT_FALSE(read_index_record_at(1, "joe"));
    EXPECT_EQ(rewrite_area(lock_area("joe"), drop_second).error, RewriteError::index_unreadable);
  }
}

TEST_F(AreaTest, HugeHeadersAreCutInTheIndexOnly) {
  // The subject grows to 400 continuation lines and there are 900 copy recipients. The text must
  // keep every byte, while the index must cut them and still show the short fields and find the
  // next message.
  std::string headers = "X-Forwarded-To: bravo\nFrom: ann\nSubject: s\n";
  for (int i = 0; i < 400; ++i) headers += " " + std::string(70, 's') + "\n";
  for (int i = 0; i < 900; ++i) headers += strprintf("Cc: user%d@somewhere\n", i);
  headers += "To: nul\0byte\n"s;
  append("joe", mail(1, headers));
  append("joe", mail(2));

  EXPECT_EQ(text("joe"), crlf(stored(1, headers) + stored(2)));
  ASSERT_THAT(numbers("joe"), ElementsAre(1, 2));
  EXPECT_THAT(records("joe")[0].forwarded_to, ElementsAre("bravo"));
  EXPECT_EQ(records("joe")[0].from, "ann");
  expect_in_step("joe");
}

TEST_F(AreaTest, OnlyItsOwnSeparatorBeginsAMessage) {
  // A line this long is read in pieces, and the second piece begins with "From ". It is not the
  // start of a line, so it must be neither quoted nor taken for a separator.
  const std::string long_line = std::string(MessageLine::longest, 'x') + "From the middle\n";
  {
    const AreaLock lock = lock_area("joe");
    AreaAppender out(lock);
    // The line end inside the separator has to become a space, otherwise its second half would
    // begin another message.
    out.begin_message("From a\nFrom b today\n");
    // One byte per call, so "From " at a line start must be recognised across writes.
    for (const char c : "From header\n\nFrom body\n" + long_line + "no line end") out.write({&c, 1});
    ASSERT_TRUE(out.commit());
  }
  const std::string expected =
      "From a From b today\n>From header\n\n>From body\n" + long_line + "no line end\n\n";
  EXPECT_EQ(text("joe"), crlf(expected));
  expect_in_step("joe");

  pc::File file = open_area_text("joe");
  MessageReader reader(file, 0, records("joe").at(0).size);
  std::string read;
  while (const auto line = reader.next()) read += line->text;
  EXPECT_TRUE(reader.complete());
  EXPECT_EQ(read, expected);
  // Offset 7 is where "From b" stands, in the middle of the separator line; the words alone do not
  // make it the start of a message.
  EXPECT_FALSE(MessageReader(file, 7, 100));  // "From b"
}

TEST_F(AreaTest, SyncRebuildsOnlyWhatIsStale) {
  edit_text("joe", "no separator\n");
  EXPECT_TRUE(sync_index(lock_area("joe")));
  EXPECT_EQ(read_file("/spool/mail/joe.ind"), "\1\0\0\0\0\0"s);

  // Returned mail has no Received lines, and an editor may leave the last line open.
  edit_text("joe", stored(1) + "From  today\nDate: 5 Dec 1997 12:00:00\nMessage-Id: <AA7@x>\n\nopen");
  append("joe", mail(2));
  // The Message-Id in the middle holds no usable number, so that message is listed as 0.
  ASSERT_THAT(numbers("joe"), ElementsAre(1, 0, 2));
  EXPECT_EQ(records("joe")[1].date, start_time);
  expect_in_step("joe");

  // A sync does not overwrite an index it cannot recognise, but it does remove the index once the
  // text is gone.
  write_file("/spool/mail/joe.ind", "newer");
  sync_index(lock_area("joe"));
  EXPECT_EQ(read_file("/spool/mail/joe.ind"), "newer");
  pc::remove_file("/spool/mail/joe.txt");
  sync_index(lock_area("joe"));
  EXPECT_THAT(files_in("/spool/mail"), IsEmpty());
}

TEST_F(AreaTest, AnAppendIsWholeOrAbsentWhereverTheDiskFills) {
  append("joe", mail(1));
  // Runs once with an index in step and once with one that is already stale, where the append may
  // have more to write.
  for (const bool stale : {false, true}) {
    bool indexed = false;
    for (size_t room = 0; !indexed; ++room) {
      SCOPED_TRACE(room);
      edit_text("joe", crlf(stored(1)));
      if (!stale) sync_index(lock_area("joe"));
      pc::fail_writes_after(room);
      const bool taken = append("joe", mail(2));
      pc::fail_writes_after({});

      EXPECT_EQ(text("joe"), crlf(stored(1) + (taken ? stored(2) : "")));
      // A failed append must not turn a good index into a stale one.
      EXPECT_TRUE(taken || stale || !index_is_stale("joe"));
      // The message may get in while the index update fails; that counts as taken, and the next
      // sync catches up. The loop ends on the first round where both fit.
      indexed = taken && !index_is_stale("joe");
      sync_index(lock_area("joe"));
      ASSERT_EQ(numbers("joe").size(), taken ? 2 : 1);
      ASSERT_THAT(files_in("/spool/mail"), ElementsAre("joe.ind", "joe.txt"));
    }
  }
}

TEST_F(AreaTest, AFullIndexTakesNoMoreMail) {
  append("joe", mail(1));
  // The count has two bytes, so 65535 records is the most it can hold, and one more would wrap to
  // 0.
  write_file("/spool/mail/joe.ind", "\1\0\xff\xff\0\0"s);
  EXPECT_FALSE(append("joe", mail(2)));
  EXPECT_EQ(text("joe"), crlf(stored(1)));
}

TEST_F(AreaTest, RewriteKeepsDropsAndMarks) {
  const std::string long_body = std::string(20'000, 'x') + "\n";
  // The first message ends its lines with a bare line feed, the others with carriage return and
  // line feed. A rewrite has to keep each as it is.
  edit_text("joe",
            stored(1, "To: joe\n", long_body) + crlf(stored(2) + stored(3) + stored(4, "Status: R\n")));
  write_file("/spool/mail/joe.inf", "");
  sync_index(lock_area("joe"));
  const auto before = records("joe");

  // Message 2 goes, 3 and 4 are marked read, and 3 also gains a forwarding line. Message 4 has a
  // Status line already and must not get a second, and message 1 remains as the single new one.
  const RewriteResult outcome = rewrite_area(lock_area("joe"), [](int n, const index_record&) {
    return MessageEdit{.drop = n == 2, .mark_read = n >= 3, .forwarded_to = n == 3 ? "bravo" : ""};
  });
  EXPECT_TRUE(outcome);
  EXPECT_EQ(std::pair(outcome.kept, outcome.dropped), std::pair(3, 1));
  EXPECT_EQ(text("joe"),
            stored(1, "To: joe\n", long_body) +
                crlf(stored(3, "To: joe\nX-Forwarded-To: bravo\nStatus: R\n") + stored(4, "Status: R\n")));
  EXPECT_EQ(IndexReader("joe").header().new_count, 1);
  expect_in_step("joe");

  pc::File file = open_area_text("joe");
  // Records read before the rewrite may be out of date. Message 1 has not moved, but the old
  // position of message 2 now holds message 3.
  EXPECT_TRUE(text_holds_message(file, before[0]));
  EXPECT_FALSE(text_holds_message(file, before[1]));  // another message begins there now

  // Dropping the last message removes the text, the index and the .inf file, not just their
  // contents.
  EXPECT_TRUE(
      rewrite_area(lock_area("joe"), [](int, const index_record&) { return MessageEdit{.drop = true}; }));
  EXPECT_THAT(files_in("/spool/mail"), IsEmpty());
}

TEST_F(AreaTest, RewriteLeavesAloneATextThatItsIndexMisdescribes) {
  // Three texts the index no longer fits. The first has a message too many. In the second, "joey"
  // adds a byte and "jo" takes one away, so the total is right but message 2 starts a byte late.
  // The third is cut to the old length.
  const std::pair<std::string, RewriteError> cases[] = {
      {stored(1) + stored(2) + stored(3), RewriteError::out_of_step},
      {stored(1, "To: joey\n") + stored(2, "To: jo\n"), RewriteError::no_separator},
      {stored(1) + stored(2, "To: joe\n", "From \n").substr(0, stored(2).size()), RewriteError::no_separator},
  };
  edit_text("joe", stored(1) + stored(2));
  sync_index(lock_area("joe"));
  for (const auto& [content, error] : cases) {
    edit_text("joe", content);
    EXPECT_EQ(rewrite_area(lock_area("joe"), drop_second).error, error);
    EXPECT_EQ(text("joe"), content);
  }
}

TEST_F(AreaTest, ARewriteChangesNothingWhereverTheDiskFills) {
  for (const int number : {1, 2, 3}) append("joe", mail(number));
  // Ends on the first round in which the rewrite succeeds; until then the text, the index and the
  // list of files must be as before, with no temporary file left.
  for (size_t room = 0;; ++room) {
    pc::fail_writes_after(room);
    if (rewrite_area(lock_area("joe"), drop_second)) break;
    ASSERT_EQ(text("joe"), crlf(stored(1) + stored(2) + stored(3))) << room;
    ASSERT_THAT(numbers("joe"), ElementsAre(1, 2, 3));
    ASSERT_THAT(files_in("/spool/mail"), ElementsAre("joe.ind", "joe.txt"));
  }
  pc::fail_writes_after({});
  EXPECT_THAT(numbers("joe"), ElementsAre(1, 3));
  expect_in_step("joe");
}

TEST_F(AreaTest, LocksWaitOnlyForWhatIsBusy) {
  pc::make_directory("/node.d");
  FileLock lock = lock_file("/node.d", "joe");
  EXPECT_TRUE(file_exists("/node.d/joe.lck"));
  // File names ignore case, so "JOE" meets the lock on "joe" and gives up as busy after three
  // tries.
  EXPECT_TRUE(lock_file("/node.d", "JOE", {.tries = 3, .pause_ms = 1000}).busy());
  proc_create("holder", 256, [&] {
    proc_sleep_ms(1500);
    lock = {};
  });
  // The holder lets go after 1500 ms, between the second try at about 1000 and the third at about
  // 2000.
  EXPECT_TRUE(lock_file("/node.d", "joe", {.tries = 3, .pause_ms = 1000}));

  // Neither held nor busy: such names can never be locked, so a caller should not wait for them.
  for (const char* name : {"no.directory", ""}) {
    const AreaLock area = lock_area(name);
    EXPECT_FALSE(area || area.busy()) << name;
  }
}

TEST_F(AreaTest, StartUpMendsWhatACrashLeftAndSparesLiveLocks) {
  append("club.news", mail(1));
  edit_text("club.news", crlf(stored(1) + "From ann today\n" + mail(2, "To: all\n", "cut o")));
  // Locks with no living owner. The two taken below belong to this process and must survive.
  for (const char* lock : {"mail/club/news", "mail/gone", "mqueue/7", "history", "news/history", "news/nntp"})
    write_file("/spool/"s + lock + ".lck", "");
  const AreaLock live_area = lock_area("Joe");
  const FileLock live_job = lock_file(paths.Mailqdir, "8");

  // The leftover lock still covers the area here, so its index stays at one message. Only once the
  // locks are removed can the cut-off message be closed with a line end and counted.
  check_all_indexes(false);
  EXPECT_THAT(numbers("club.news"), ElementsAre(1));
  remove_stale_locks();
  release_news_locks();

  EXPECT_EQ(text("club.news"), crlf(stored(1) + stored(2, "To: all\n", "cut o\n")));
  EXPECT_THAT(numbers("club.news"), ElementsAre(1, 2));
  EXPECT_THAT(files_in("/spool/mail"), ElementsAre("club", "Joe.lck"));
  EXPECT_THAT(files_in("/spool/mqueue"), ElementsAre("8.lck"));
  EXPECT_THAT(files_in("/spool/news"), IsEmpty());
  EXPECT_FALSE(file_exists("/spool/history.lck"));
}

TEST_F(AreaTest, IndexCommand) {
  for (const char* area : {"ann", "joe", "a.b"}) {
    append(area, mail(1));
    // The first byte is the version, here not 1, so these indexes cannot be read and their areas
    // count 0 messages until rebuilt.
    write_file(area_path(area, "ind"), "\2\0\1\0\1\0"s);
  }
  const AreaLock held = lock_area("ann");
  EXPECT_EQ(run("index ann nobody joe"),
            "Can not lock '/spool/mail/ann.txt'!\nError writing index file for nobody\n");
  EXPECT_TRUE(is_locked(paths.Mailspool, "ann"));
  EXPECT_EQ(area_message_count("joe"), 1);
  EXPECT_EQ(area_message_count("a.b"), 0);
  // Names after "*" are left out: a.b is rebuilt, while ann, still locked, is skipped without a
  // complaint and keeps its unreadable index.
  EXPECT_EQ(run("index * ann"), "");
  EXPECT_EQ(area_message_count("a.b"), 1);
  EXPECT_EQ(area_message_count("ann"), 0);
}

}  // namespace
}  // namespace zorv
