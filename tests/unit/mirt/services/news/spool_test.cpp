/*
 * Exercises the news spool through the files it keeps: a test stores articles, or writes history,
 * active and pointer by hand, then compares those files and the return codes with exact values.
 * SpoolTest prepares settings and directories, and its store() wraps text in a temporary file and
 * a session. The expected history stamps, 971205 120000, show a clock standing at noon on 5
 * December 1997, so article dates are chosen relative to it. Further tests cover date and pattern
 * parsing, listing by date, and mail turned into an article.
 */
#include "mirt/kernel/station.h"
#include "mirt/services/news/news.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

// One hour before the clock's noon, so an article with this date is fresh enough for its groups
// instead of junk.
constexpr const char* today = "Fri, 5 Dec 1997 11:00:00 GMT";

// Spool files end lines with CR LF, while the tests spell texts with bare LF. The CR is added
// without looking back, so the input must not hold CR LF already: "a\r\n" would become "a\r\r\n".
std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// The id is given without angle brackets, which are added here. `extra` lands between Date and the
// blank line, so it must end in LF, or the blank line that closes the header is lost.
std::string article(std::string_view groups, std::string_view id, std::string_view date = today,
                    std::string_view extra = "") {
  return "Path: a!b\nFrom: ann@far\nNewsgroups: " + std::string(groups) + "\nSubject: s\nMessage-Id: <" +
         std::string(id) + ">\nDate: " + std::string(date) + "\n" + std::string(extra) + "\n.body\nend\n";
}

class SpoolTest : public KernelTest {
 protected:
  SpoolTest() {
    host_name = "node.ampr.org";
    // The settings are global, so values another test changed, such as restriction or lifetime,
    // are cleared first.
    nntp_settings = {};
    nntp_settings.quiet = 2;
    write_file("spool/mqueue/.keep", "");
    EXPECT_EQ(spool_init(), 0);
  }
  ~SpoolTest() override { host_name.reset(); }

  // Gives 0 also when the article ended up in junk, and -1 when nothing was stored. The session
  // carries the id apart from the header, so callers pass the same id to article() and here.
  static int store(std::string_view text, std::string_view id) {
    pc::File file = pc::open_temporary("/", true);
    file.write(text);
    nntp_session session;
    session.message_id = "<" + std::string(id) + ">";
    return spool_store_article(file, session);
  }

  std::string history() const { return read_file("spool/news/history"); }
};

TEST_F(SpoolTest, ANewGroupGetsItsDirectoriesAndNumbersGoOnWhateverTheCase) {
  // Both counters start at 1 and hold the last number used, so the first article sent to junk gets
  // 2.
  EXPECT_EQ(read_file("spool/news/fwd.seq"), "1\r\n");
  EXPECT_EQ(read_file("spool/mqueue/sequence.seq"), "1\r\n");
  ASSERT_EQ(store(article("comp.os.minix", "1@far"), "1@far"), 0);
  // The other spelling counts as the same group: pointer and active keep a single line, and this
  // article becomes number 2.
  ASSERT_EQ(store(article("Comp.OS.Minix", "2@far"), "2@far"), 0);
  EXPECT_EQ(read_file("spool/news/pointer"), "comp.os.minix /spool/news/comp/os/minix\r\n");
  // The highest number comes first, then the lowest, each padded to five digits.
  EXPECT_EQ(read_file("spool/news/active"), "comp.os.minix 00002 00001 y\r\n");
  // Path gains the first label of host_name, "node", in front of the "a!b" it came with.
  EXPECT_EQ(read_file("spool/news/comp/os/minix/1"),
            crlf("Path: node!a!b\nFrom: ann@far\nNewsgroups: comp.os.minix\nSubject: s\nMessage-Id: <1@far>\n"
                 "Date: Fri, 5 Dec 1997 11:00:00 GMT\n\n.body\nend\n"));
  EXPECT_TRUE(file_exists("spool/news/comp/os/minix/2"));
  EXPECT_EQ(history(), "<1@far> 971205 120000 comp.os.minix/1\r\n<2@far> 971205 120000 comp.os.minix/2\r\n");
  // The id is taken from between the angle brackets wherever they stand in the text. 1 means
  // found, 0 not found, and -1 that the text holds no id to look for.
  EXPECT_EQ(spool_history_has_id("IHAVE <2@far> trailing"), 1);
  EXPECT_EQ(spool_history_has_id("<3@far>"), 0);
  EXPECT_EQ(spool_history_has_id("no id"), -1);

  // Numbers go on past 16 bits.
  write_file("spool/news/active", "comp.os.minix 65535 00001 y\r\n");
  ASSERT_EQ(store(article("comp.os.minix", "3@far"), "3@far"), 0);
  EXPECT_EQ(read_file("spool/news/active"), "comp.os.minix 65536 00001 y\r\n");
  EXPECT_TRUE(file_exists("spool/news/comp/os/minix/65536"));
}

TEST_F(SpoolTest, StaleUndatedAndUnsoundlyAddressedArticlesGoToJunk) {
  // The first two have a sound group and a bad date, one almost three years old and one
  // unreadable. The others have a good date but a group refused as a path: blanks at an edge,
  // slashes, an empty part beside a dot, or no name at all.
  const struct {
    std::string groups;
    std::string date;
  } cases[] = {
      {"comp.test", "Mon, 9 Jan 1995 10:20:30 GMT"},
      {"comp.test", "sometime"},
      {" c.d", today},
      {"c.d ", today},
      {"x/y", today},
      {"x\\y", today},
      {"a..b", today},
      {".a", today},
      {"", today},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(++n) + "@far";
    ASSERT_EQ(store(article(c.groups, id, c.date), id), 0) << c.groups;
    // fwd.seq starts at 1 and is raised before use, so case n gets junk number n + 1: the first
    // goes to JUNK/2, the ninth to JUNK/10.
    EXPECT_TRUE(history().ends_with("<" + id + "> 971205 120000 JUNK/" + std::to_string(n + 1) + "\r\n"))
        << c.groups << c.date;
    EXPECT_TRUE(file_exists("spool/news/junk/" + std::to_string(n + 1)));
  }
  EXPECT_EQ(read_file("spool/news/fwd.seq"), std::to_string(n + 1));
  // A refused name must leave no trace, neither a line in active nor a directory for the part
  // before the bad character.
  EXPECT_EQ(read_file("spool/news/active"), "");
  EXPECT_FALSE(file_exists("spool/news/x"));
  EXPECT_FALSE(file_exists("spool/news/c"));
  EXPECT_FALSE(file_exists("spool/news/a"));
}

TEST_F(SpoolTest, NoGroupSharesAPlaceWithTheSpoolsOwnFilesOrAnArticle) {
  // Sets up the two things a bad name could damage: an article file at test/1 and a junked article
  // at junk/2.
  ASSERT_EQ(store(article("test", "1@far"), "1@far"), 0);
  ASSERT_EQ(store(article("misc", "2@far", "sometime"), "2@far"), 0);
  const std::string junked = read_file("spool/news/junk/2");
  const std::string active = read_file("spool/news/active");
  const std::string pointer = read_file("spool/news/pointer");
  // 2@far took junk number 2, so from here id and junk number run level: 3@far goes to JUNK/3.
  int n = 2;
  // Some names would meet the spool's own files or directories, whatever their case (JUNK.x,
  // Pointer). Others need a directory where an article file stands (test.1), or have a part of
  // digits only, which could meet an article number (2, comp.2600).
  for (const char* groups : {"junk", "JUNK.x", "history", "active.x", "Pointer", "poll", "help", "xinfo",
                             "test.1", "test.1.2", "2", "comp.2600"}) {
    const std::string id = std::to_string(++n) + "@far";
    ASSERT_EQ(store(article(groups, id), id), 0) << groups;
    EXPECT_TRUE(history().ends_with("<" + id + "> 971205 120000 JUNK/" + std::to_string(n) + "\r\n"))
        << groups;
  }
  EXPECT_EQ(read_file("spool/news/junk/2"), junked);
  EXPECT_EQ(read_file("spool/news/active"), active);
  EXPECT_EQ(read_file("spool/news/pointer"), pointer);
  EXPECT_TRUE(pc::file_info("spool/news/test/1").has_value() &&
              !pc::file_info("spool/news/test/1")->is_directory);
  EXPECT_FALSE(file_exists("spool/news/active.$$$"));
  EXPECT_FALSE(file_exists("spool/news/comp"));
}

TEST_F(SpoolTest, AGroupThatFailsTakesBackTheCopiesBeforeIt) {
  ASSERT_EQ(store(article("a.b", "1@far"), "1@far"), 0);
  const std::string active = read_file("spool/news/active");
  const std::string pointer = read_file("spool/news/pointer");
  const std::string before = history();
  // No directory can be made where a file stands.
  write_file("spool/news/blocked", "");
  // The order matters: a.b would get copy 2 and new.group copy 1 before blocked fails, so there is
  // finished work to undo in the group directories, active and pointer.
  EXPECT_EQ(store(article("a.b,new.group,blocked", "2@far"), "2@far"), -1);
  EXPECT_EQ(read_file("spool/news/active"), active);
  EXPECT_EQ(read_file("spool/news/pointer"), pointer);
  EXPECT_EQ(history(), before);
  EXPECT_FALSE(file_exists("spool/news/a/b/2"));
  EXPECT_FALSE(file_exists("spool/news/new/group/1"));
  EXPECT_TRUE(pc::find_files("spool/news/*.$$$").empty());
  take_output();
  // Once the way is clear, the same article is numbered as if nothing had happened.
  pc::remove_file("spool/news/blocked");
  // a.b/2 and new.group/1 show that the failed try used up no numbers. One history line names the
  // copies in the order of the groups.
  ASSERT_EQ(store(article("a.b,new.group,blocked", "2@far"), "2@far"), 0);
  EXPECT_TRUE(history().ends_with("<2@far> 971205 120000 a.b/2 new.group/1 blocked/1\r\n"));
}

TEST_F(SpoolTest, WithoutAutoCreationOnlyKnownGroupsTakeACopy) {
  nntp_settings.autoconfig = false;
  // c.d is entered by hand with highest number 0, so its first article becomes 1. The .keep file
  // supplies the directory that pointer names.
  write_file("spool/news/active", "c.d 00000 00001 y\r\n");
  write_file("spool/news/pointer", "c.d /spool/news/c/d\r\n");
  write_file("spool/news/c/d/.keep", "");
  ASSERT_EQ(store(article("a.b,c.d", "1@far"), "1@far"), 0);
  EXPECT_EQ(history(), "<1@far> 971205 120000 c.d/1\r\n");
  EXPECT_FALSE(file_exists("spool/news/a"));
  EXPECT_EQ(read_file("spool/news/active"), "c.d 00001 00001 y\r\n");
}

TEST_F(SpoolTest, AFailedWriteStoresNothingThatTheHistoryNames) {
  ASSERT_EQ(store(article("comp.test", "1@far"), "1@far"), 0);
  const std::string before = history();
  pc::fail_writes_after(100);
  // The line of 2000 characters makes the article far larger than the 100 bytes that can still be
  // written, so the disk fills before the copy is complete.
  EXPECT_EQ(store(article("comp.test", "2@far", today, std::string(2000, 'x') + "\n"), "2@far"), -1);
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(history(), before);
  EXPECT_FALSE(file_exists("spool/news/comp/test/2"));
  EXPECT_EQ(spool_history_has_id("<2@far>"), 0);
  // The number goes back too: active still ends at 1, and the history does not know the id, so the
  // article can be offered again.
  EXPECT_EQ(read_file("spool/news/active"), "comp.test 00001 00001 y\r\n");
  take_output();
}

TEST_F(SpoolTest, HeadersThatAnArticleNeeds) {
  const auto missing = [](std::string_view text) {
    pc::File file = pc::open_temporary("/", true);
    file.write(text);
    return article_headers_missing(file);
  };
  EXPECT_EQ(missing(article("a.b", "1@x")), 0);
  // Header names match whatever their case and order.
  EXPECT_EQ(missing("newsgroups: a\nmessage-id: <1@x>\ndate: d\nfrom: f\nsubject: s\n\nbody\n"), 0);
  // The search stops at the blank line, so a Subject in the body does not count and the result is
  // 1.
  EXPECT_EQ(missing("Newsgroups: a\nMessage-Id: <1@x>\nDate: d\nFrom: f\n\nSubject: in the body\n"), 1);
}

TEST(NewsDates, TwoDigitYearsFallInTheCenturyOfTheirWindow) {
  setenv("TZ", "UTC", 1);
  tzset();
  // A time of 0 stands for a date that cannot be read: an unknown month, two blanks in a row, or
  // no time of day. Without seconds they count as 0, so 10:20 is 30 less than 10:20:30.
  const struct {
    const char* text;
    std::time_t time;
  } cases[] = {
      {"Mon, 9 Jan 1995 10:20:30 GMT", 789646830},
      {"9 Jan 95 10:20 UT", 789646800},
      {"Tue, 29 Dec 2026 05:19:07 GMT", 1798521547},
      {"29 Dec 26 05:19:07 +0000", 1798521547},
      {"Tue, 29 Dec 2026 05:19:07", 1798521547},
      {"9 Foo 1995 10:20:30 GMT", 0},
      {"9  Jan 1995 10:20:30 GMT", 0},
      {"9 Jan 1995", 0},
      {"no date at all", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_article_date(c.text), c.time) << c.text;
  // Away from GMT, the zone is read from the characters after the time, blank or not.
  setenv("TZ", "EST5", 1);
  tzset();
  // Under UTC an overlooked zone would give the same time as GMT. With local time five hours
  // behind, it would show as a difference of 18000 seconds.
  EXPECT_EQ(parse_article_date("9 Jan 95 10:20:30GMT"), parse_article_date("9 Jan 95 10:20:30 GMT"));
  EXPECT_EQ(parse_article_date("9 Jan 95 10:20UT"), parse_article_date("9 Jan 95 10:20:00 UT"));
  EXPECT_EQ(parse_article_date("9 Jan 95 10:20:30 EST"), parse_article_date("9 Jan 95 10:20:30 GMT") + 18000);
  setenv("TZ", "UTC", 1);
  tzset();
  // TZ belongs to the whole process, so UTC is back in force before stamps are compared with UTC
  // seconds.
  EXPECT_EQ(parse_stamp_time("261229 051907"), 1798521547);
  // The window for stamps runs from 1980 to 2079: year 80 gives 1 January 1980, and 79 gives 1
  // January 2079.
  EXPECT_EQ(parse_stamp_time("800101 000000"), 315532800);
  EXPECT_EQ(parse_stamp_time("790101 000000"), 3439756800);
  EXPECT_EQ(parse_stamp_time("261329 051907"), 0);
  EXPECT_EQ(parse_stamp_time("2612x9 051907"), 0);
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
  fields.tm_year = 126;
  fields.tm_mon = 11;
  fields.tm_mday = 29;
  EXPECT_EQ(format_stamp(fields), "261229 000000");
}

TEST(NewsPatterns, StarsAndNegations) {
  EXPECT_TRUE(news_pattern_match("comp.*", "comp.lang.c"));
  EXPECT_TRUE(news_pattern_match("*linux*", "comp.os.linux.misc"));
  EXPECT_TRUE(news_pattern_match("*", ""));
  // Matching respects case, and a question mark is an ordinary character, not a wildcard.
  EXPECT_FALSE(news_pattern_match("comp.*", "Comp.lang"));
  EXPECT_FALSE(news_pattern_match("comp.?", "comp.a"));
  EXPECT_TRUE(news_lists_match(false, "comp.*,!comp.os.*", "comp.lang.c"));
  EXPECT_FALSE(news_lists_match(false, "comp.*,!comp.os.*", "comp.os.minix"));
  // One accepted group is enough. The negation rules out comp.os.minix only, and comp.lang.c still
  // matches.
  EXPECT_TRUE(news_lists_match(false, "comp.*,!comp.os.*", "comp.os.minix,comp.lang.c"));
  EXPECT_FALSE(news_lists_match(false, "comp.*", "misc.test"));
}

TEST_F(SpoolTest, NewNewsListsByDateAndPatternAndSkipsABadStamp) {
  // The line with a five-digit date and the one with a blank inside its id must be passed over.
  // <after@x> follows them to prove that reading goes on.
  write_file("spool/news/history",
             "<old@x> 971204 120000 comp.lang.c/1\r\n"
             "<lang@x> 971205 100000 comp.lang.c/2\r\n"
             "<os@x> 971205 100000 comp.os.minix/1\r\n"
             "<both@x> 971205 110000 comp.os.minix/2 comp.lang.c/3\r\n"
             "<misc@x> 971205 110000 misc.test/1\r\n"
             "<bad@x> 97120 110000 comp.lang.c/4\r\n"
             "<x y@z> 971205 110000 comp.lang.c/5\r\n"
             "<after@x> 971205 110000 comp.lang.c/6\r\n");
  nntp_session session;
  // Joins result and listed ids into one string: 1 means something was listed, 0 nothing matched,
  // and negative values are refusals.
  const auto list = [&](std::string_view arguments, bool enforce = true) {
    pc::File out = pc::open_temporary("/", true);
    const int result = spool_list_new_items(arguments, session, out, enforce);
    std::string ids;
    while (const auto line = out.read_line()) ids += *line;
    return std::to_string(result) + ":" + ids;
  };
  // The start time is inclusive, so <lang@x> at exactly 100000 is listed. <both@x> qualifies
  // through its second group, although its first is negated.
  EXPECT_EQ(list("comp.*,!comp.os.* 971205 100000"), "1:<lang@x>\n<both@x>\n<after@x>\n");
  EXPECT_EQ(list("comp.os.* 971205 100001 GMT"), "1:<both@x>\n");
  EXPECT_EQ(list("alt.* 971205 000000"), "0:");
  EXPECT_EQ(list("comp.*"), "-1:");
  EXPECT_EQ(list("comp.* 9712 1"), "-1:");
  nntp_settings.restriction = true;
  // With restriction on, a bare star is refused, while *linux* is allowed and merely finds
  // nothing. Passing false for `enforce` lifts the refusal.
  EXPECT_EQ(list("* 971205 000000"), "-2:");
  EXPECT_EQ(list("*linux* 971205 000000"), "0:");
  EXPECT_EQ(list("* 971205 000000", false), "1:<lang@x>\n<os@x>\n<both@x>\n<misc@x>\n<after@x>\n");
  nntp_settings.lifetime = 1;
  // The start lies one day and one second before the clock's noon, just beyond a lifetime of 1.
  EXPECT_EQ(list("comp.* 971204 115959"), "-3:");
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

TEST_F(SpoolTest, MailToAGroupKeepsWhatANewsReaderNeeds) {
  write_file("spool/mqueue/sequence.seq", "41");
  const auto post = [](std::string_view mail, std::string_view sender, std::string_view recipient) {
    pc::File file = pc::open_temporary("/", true);
    file.write(mail);
    return nntp_complete_headers(file, sender, recipient);
  };
  // Received with its folded line, To, Status and the line that is no header are dropped, as is
  // the continuation of X-Thing. The group comes from the recipient between "!" and "@".
  ASSERT_EQ(post("Received: from x by y\n\tid AA1; today\nFrom: Ann <a%b%c@far>\nTo: news\nX-Thing: kept\n"
                 "  folded on\nDate: " +
                     std::string(today) + "\nnot a header\nStatus: RO\n\nbody\n.dot\n",
                 "a%b%c@far", "!local.news@node"),
            0);
  // The percent route a%b%c turns round into the path c!b!a behind the node's name. Missing fields
  // are supplied, and the id is the sequence number 41 raised to 42.
  EXPECT_EQ(read_file("spool/news/local/news/1"),
            crlf("Path: node!c!b!a\nFrom: a%b%c@node.ampr.org <a%b%c@far>\nNewsgroups: local.news\n"
                 "X-Thing: kept\nDate: Fri, 5 Dec 1997 11:00:00 GMT\nSubject: (none)\n"
                 "Message-Id: <42@node.ampr.org>\nSender: NNTP@node.ampr.org\n\nbody\n.dot\n"));
  EXPECT_EQ(history(), "<42@node.ampr.org> 971205 120000 local.news/1\r\n");

  pc::fail_writes_after(10);
  EXPECT_EQ(post("From: ann\nSubject: s\nMessage-Id: <m@far>\nDate: " + std::string(today) + "\n\n" +
                     std::string(3000, 'x') + "\n",
                 "ann", "!local.news"),
            -1);
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(spool_history_has_id("<m@far>"), 0);
  take_output();

  // An id that no reader could ask for is no id: the article gets one of ours.
  ASSERT_EQ(post("From: ann\nSubject: s\nMessage-Id: <x y@far>\nDate: " + std::string(today) + "\n\nbody\n",
                 "ann", "!local.news"),
            0);
  // The failed post brought its own id and took no article number, so this one gets id 43 and
  // number 2.
  EXPECT_TRUE(history().ends_with("\n<43@node.ampr.org> 971205 120000 local.news/2\r\n")) << history();
  EXPECT_EQ(read_file("spool/news/local/news/2").find("x y"), std::string::npos);
}

}  // namespace
}  // namespace mirt
