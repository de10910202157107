/*
 * Signs two users on to the convers server and checks the first one's welcome and the notice of
 * the second.
 */
#include "mirt/services/convers/convers.h"

#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

class ConversTest : public ServerTest {};

TEST_F(ConversTest, TheSignOnRingsNoBell) {
  start(convers_start, {"convers", "3600"});
  Socket ann = call(3600);
  send(ann, "/n ann\n");
  EXPECT_THAT(read_until(ann, "help.\n"), testing::HasSubstr("conversd @ node.ampr.org mirt4 1.0  Type"));
  Socket bob = call(3600);
  send(bob, "/n bob\n");
  // Compared as a whole, so a bell character before the text would fail.
  EXPECT_EQ(read_until(ann, "on.\n"), "*** bob signed on.\n");
}

}  // namespace
}  // namespace mirt
