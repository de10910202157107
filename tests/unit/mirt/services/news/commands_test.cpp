#include "mirt/kernel/station.h"
#include "mirt/services/news/news.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

int nntp(std::vector<std::string> words) {
  words.insert(words.begin(), "nntp");
  return nntp_command(words);
}

template <class Base>
class WithSpool : public Base {
 protected:
  WithSpool() {
    host_name = "node.ampr.org";
    nntp_settings = {};
    nntp_settings.quiet = 2;
    this->write_file("spool/mqueue/.keep", "");
    this->write_file("spool/mail/.keep", "");
    EXPECT_EQ(spool_init(), 0);
  }
  ~WithSpool() override { host_name.reset(); }
};

class NewsCommandsTest : public WithSpool<KernelTest> {};

/// `nntp post` asks in a session of its own.
class NewsPostTest : public WithSpool<ConsoleTest> {};

TEST_F(NewsCommandsTest, CreateMakesAnEmptyGroupOnceAndActiveShowsIt) {
  EXPECT_EQ(nntp({"create", "comp.os.linux"}), 0);
  EXPECT_EQ(nntp({"create", "Comp.OS.Linux"}), 0);
  EXPECT_EQ(read_file("spool/news/active"), "comp.os.linux 00000 00001 y\r\n");
  EXPECT_EQ(read_file("spool/news/pointer"), "comp.os.linux /spool/news/comp/os/linux\r\n");
  EXPECT_TRUE(pc::file_info("/spool/news/comp/os/linux")->is_directory);
  take_output();
  EXPECT_EQ(nntp({"active"}), 0);
  EXPECT_EQ(take_output(), "last  first post newsgroup\n00000 00001 y    comp.os.linux\n");
}

TEST_F(NewsCommandsTest, DumpMakesOneMessageAnArticleAndQuotesWhatLooksLikeASeparator) {
  write_file("spool/news/pointer", "comp.test /spool/news/comp/test\r\n");
  write_file("spool/news/comp/test/1",
             "Path: a\nFrom: ann@far (Ann)\nSubject: one\n\nFrom here\nFrom: forged\n");
  write_file("spool/news/comp/test/10", "Path: a\nSubject: two\nFrom: bob@far\n\ntwo\n");
  write_file("spool/news/comp/test/2", "From: cy@far\n\n");
  write_file("spool/news/comp/test/news.rc", "2\n");
  write_file("spool/news/comp/test/sub/3", "not an article of this group\n");
  write_file("spool/mail/joe.txt", "From old\r\n\r\nkept\r\n\r\n");
  EXPECT_EQ(nntp({"dump", "comp.test", "joe"}), 0);
  EXPECT_EQ(read_file("spool/mail/joe.txt"),
            "From old\r\n\r\nkept\r\n\r\n"
            "From ann@far (Ann)\r\nPath: a\r\nFrom: ann@far (Ann)\r\nSubject: one\r\n\r\n>From here\r\nFrom: "
            "forged\r\n\r\n"
            "From cy@far\r\nFrom: cy@far\r\n\r\n\r\n"
            "From bob@far\r\nPath: a\r\nSubject: two\r\nFrom: bob@far\r\n\r\ntwo\r\n\r\n");
  EXPECT_FALSE(file_exists("spool/mail/joe.lck"));

  write_file("spool/mail/joe.lck", "");
  take_output();
  EXPECT_EQ(nntp({"dump", "comp.test", "joe"}), 0);
  EXPECT_EQ(take_output(), "Mailfile is busy, try later\n");
  EXPECT_EQ(nntp({"dump", "no.group", "joe"}), 0);
  EXPECT_EQ(take_output(), "");
}

TEST_F(NewsPostTest, PostAsksWhatItMustAndStoresTheArticle) {
  nntp_settings.organization = "Club";
  proc_create("post", 2048, [] { nntp({"post"}); });
  settle();
  press("ann\r");
  press("Ann Smith\r");
  press("comp.test\r");
  press("  \r");
  press("hello\r");
  press(".dot\r..two\r.\r");
  press("x\r");
  press("send\r");
  press("n\r");
  press("\r");
  pass_ms(1000);
  EXPECT_EQ(nntp_settings.user, "ann");
  const std::string stored = read_file("spool/news/comp/test/1");
  EXPECT_THAT(stored, testing::StartsWith("Path: node!ann\r\nFrom: ann@node.ampr.org (Ann Smith)\r\n"
                                          "Newsgroups: comp.test\r\nSubject: hello\r\nMessage-Id: <"));
  EXPECT_THAT(stored, testing::HasSubstr("@node.ampr.org>\r\nDate: Fri, 05 Dec 97 12:00:"));
  EXPECT_THAT(stored,
              testing::EndsWith("Sender: NNTP@node.ampr.org\r\nOrganization: Club\r\n\r\n.dot\r\n..two\r\n"));
  EXPECT_THAT(read_file("spool/news/history"), testing::EndsWith(" comp.test/1\r\n"));
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

TEST_F(NewsPostTest, ReadGoesOnFromTheReadPointerAndKeepsTheLastShown) {
  write_file("spool/news/pointer", "comp.test /spool/news/comp/test\r\n");
  for (const char* n : {"1", "2", "3"})
    write_file(std::string("spool/news/comp/test/") + n, "Subject: s\n\nbody\n");
  write_file("spool/news/comp/test/news.rc", "1\n");
  const auto read = [](std::vector<std::string> words, std::string_view keys) {
    proc_create("read", 1024, [words] { nntp(words); });
    settle();
    press(keys);
    pass_ms(1000);
  };
  read({"read", "comp.test"}, "nnq\r");
  EXPECT_EQ(read_file("spool/news/comp/test/news.rc"), "3\r\n");
  read({"read", "comp.test", "1"}, "q\r");
  read({"read", "comp.test"}, "pq\r");
  EXPECT_EQ(read_file("spool/news/comp/test/news.rc"), "3\r\n");
}

}  // namespace
}  // namespace mirt
