/*
 * Checks the steps that stand between a typed send command and a stored message: splitting the
 * recipient line, recognising bulletin ids, rewriting addresses and deciding whether a recipient
 * is local. The functions are called directly, without a connection. They read host_name, which
 * the fixture sets, and files under spool that each test writes for itself.
 */
#include "mirt/services/entry/entry.h"

#include <gmock/gmock.h>

#include "mirt/kernel/station.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class EntryTest : public KernelTest {
 protected:
  EntryTest() { host_name = "node.ampr.org"; }
  ~EntryTest() override { host_name.reset(); }
};

TEST_F(EntryTest, TheRecipientLineInAnySpacing) {
  // "<" starts the sender and "$" the bulletin id, with or without blanks around them. Once "$" is
  // seen the rest belongs to the id, so "id@<x" stays whole. An address with an empty side, a
  // second "@" or "<", or a control character is an error.
  const struct {
    std::vector<std::string> words;
    int result;
    const char* to;
    const char* from;
    const char* id;
  } cases[] = {
      {{"s", "name", "@", "host"}, 0, "name@host", "", ""},
      {{"s", "name@host"}, 0, "name@host", "", ""},
      {{"s", "name", "@host"}, 0, "name@host", "", ""},
      {{"sb", "all", "@", "ww", "<", "call", "$123_other"}, 0, "all@ww", "call", "123_other"},
      {{"s", "all<a@b$x"}, 0, "all", "a@b", "x"},
      {{"s", "all", "$", "id@<x"}, 0, "all", "", "id@<x"},
      {{"s"}, -1, "", "", ""},
      {{"s", "@host"}, -1, "", "", ""},
      {{"s", "a", "b"}, -1, "", "", ""},
      {{"s", "a@b@c"}, -1, "", "", ""},
      {{"s", "a<b<c"}, -1, "", "", ""},
      {{"s", "a$x", "@h"}, -1, "", "", ""},
      {{"s", "a", "@"}, -1, "", "", ""},
      {{"s", "a@<b"}, -1, "", "", ""},
      {{"s", "a\nb"}, -1, "", "", ""},
      {{"s", "a", "<", "x\ny"}, -1, "", "", ""},
      {{"s", "a$1\x01"}, -1, "", "", ""},
  };
  for (const auto& c : cases) {
    mbox_session record;
    // An old value is put in to show that a successful parse clears it.
    record.typed_to = "old";
    EXPECT_EQ(mbox_recipients_parse(c.words, record), c.result) << testing::PrintToString(c.words);
    // After an error the record's fields are left unchecked, so nothing may be relied on there.
    if (c.result != 0) continue;
    EXPECT_EQ(record.to, c.to);
    EXPECT_EQ(record.from, c.from);
    EXPECT_EQ(record.bulletin_id, c.id);
    EXPECT_EQ(record.typed_to, "");
  }
}

TEST_F(EntryTest, BulletinIdsOfTheNodeAndOfTheHistory) {
  EXPECT_FALSE(bid_known("123_other"));
  // Ids are compared without regard to case but as whole lines: "aaa" does not match "AAA1".
  write_file("spool/history", "AAA1\n123_OTHER\n");
  EXPECT_TRUE(bid_known("123_other"));
  // An id also counts as known when the part behind the underscore begins the node's own name, in
  // either case. "no" and "NODE.AMPR" begin "node.ampr.org"; "nodex" does not, and an empty part
  // does not count.
  EXPECT_TRUE(bid_known("9_no"));
  EXPECT_TRUE(bid_known("9_NODE.AMPR"));
  EXPECT_FALSE(bid_known("9_nodex"));
  EXPECT_FALSE(bid_known("9_"));
  EXPECT_FALSE(bid_known("aaa"));
}

TEST_F(EntryTest, RewriteRulesTakeTheFirstMatchAndAgainOnR) {
  EXPECT_EQ(rewrite_address("bob@old"), std::nullopt);
  // $1 is what the star matched, and a final "r" sends the result through the rules again:
  // bob@loop becomes bob@old and then bob@new.
  write_file("spool/rewrite",
             "# comment\n"
             "*@old $1@new\n"
             "*@loop $1@old r\n"
             "*@cost $$5.$h.$x.$9\n"
             "*@long " +
                 std::string(200, 'z') + "\n");
  EXPECT_EQ(rewrite_address("bob@old"), "bob@new");
  EXPECT_EQ(rewrite_address("bob@loop"), "bob@new");
  // "$$" gives a dollar sign and "$h" the host name, while "$x" and "$9" give nothing, so only the
  // dots around them remain.
  EXPECT_EQ(rewrite_address("bob@cost"), "$5.node.ampr.org..");
  // A longer result is cut to 127 characters.
  EXPECT_EQ(rewrite_address("bob@long")->size(), 127u);
  EXPECT_EQ(rewrite_address("bob@else"), std::nullopt);
}

TEST_F(EntryTest, LocalRecipientsWithoutThirdPartyMail) {
  // Only the first word of the line is the area's name.
  write_file("spool/areas", "ham radio\n");
  // Besides "sysop", the first label of the host name and a listed area are local. An "@", "%" or
  // "!" makes an address foreign, even with "ham" before it.
  const struct {
    const char* to;
    bool local;
  } cases[] = {{"sysop", true},  {"NODE", true}, {"ham", true}, {"bob", false},
               {"ham@x", false}, {"a%b", false}, {"a!b", false}};
  for (const auto& c : cases) {
    mbox_session record;
    record.to = c.to;
    EXPECT_EQ(mbox_local_recipient(record), c.local) << c.to;
  }
}

}  // namespace
}  // namespace mirt
