/*
 * Checks how a line of the user file becomes a permission number, a path list and a password
 * verdict, and how such a path list then allows or refuses access to a file. The fixture writes
 * one user file whose lines cover separate parsing edges, and the lookup test reads it back. The
 * path test passes its lists as literals, so it does not depend on that file.
 */
#include "mirt/services/users/users.h"

#include "mirt/release.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class UsersTest : public KernelTest {
 protected:
  UsersTest() {
    // The dashes push the bob entry deep into the comment line: a reader that takes the line in
    // pieces must not mistake a later piece for an entry, so looking up bob has to give -1.
    write_file("ftpusers", "# a comment that is long enough to be read in pieces " + std::string(300, '-') +
                               " bob x /pub 7\n"
                               "alice Secret /pub;/incoming\\new 3 /tmp 1\n"
                               "guest * /pub 0x1\n"
                               "long pw /" +
                               std::string(200, 'd') +
                               " 1\n"
                               "nofield pw\n"
                               "last pw /pub 0x81");
  }

  int lookup(std::string_view user, std::string_view password, int& mode, size_t size = 128) {
    paths_.clear();
    return user_permissions_lookup(user, password, paths_, size, mode);
  }

  std::string paths_;
};

// A wrong password does not change the returned number: alice gets 3 either way, and only the mode
// turns to password_wrong. A caller therefore has to look at both.
TEST_F(UsersTest, LookupDecidesThePasswordAndTheMode) {
  struct Case {
    const char* user;
    const char* password;
    int mode_in;
    int result;
    int mode_out;
  };
  const Case cases[] = {
      {"ALICE", "Secret", password_checked, 3, password_checked},
      {"alice", "secret", password_checked, 3, password_wrong},
      {"alice", "wrong", password_ignored, 3, password_ignored},
      {"guest", "anything", password_checked, 1, password_any},
      {"bob", "x", password_checked, -1, password_checked},
      {"long", "pw", password_checked, -1, password_checked},
      {"nofield", "pw", password_checked, -1, password_checked},
      // The last line counts without its end too: its refusal and its password hold.
      {"last", "pw", password_checked, 0x81, password_checked},
      {"last", "wrong", password_checked, 0x81, password_wrong},
      {"nobody", "", password_checked, -1, password_checked},
  };
  for (const Case& c : cases) {
    int mode = c.mode_in;
    EXPECT_EQ(lookup(c.user, c.password, mode), c.result) << c.user;
    EXPECT_EQ(mode, c.mode_out) << c.user;
  }
  int mode = password_checked;
  lookup("alice", "Secret", mode);
  EXPECT_EQ(paths_, "/pub;/incoming/new 3 /tmp 1");
  // The path field has 201 characters, so it is refused at the default size of 128 but fits in
  // 300.
  EXPECT_EQ(lookup("long", "pw", mode, 300), 1);
}

TEST_F(UsersTest, NoSpellingOfAPathPassesWhereThePlainOneFails) {
  if (release::mirt4) GTEST_SKIP();
  // Creating is allowed under /incoming only for a name that does not exist yet, so one file has
  // to be there to be refused.
  write_file("incoming/old", "x");
  struct Case {
    const char* path;
    FileAccess access;
    int allowed;
  };
  // As the cases show, 1 allows reading, 2 creating a new file, and 4 both writing and creating.
  const std::string paths = "/pub 1 /incoming 2 /tmp/ 4";
  const Case cases[] = {
      {"/pub/readme", FileAccess::read, 1},
      {"/pub", FileAccess::read, 1},
      {"/PUB/Readme", FileAccess::read, 1},
      {"/public/x", FileAccess::read, 0},
      {"/pub/readme", FileAccess::write, 0},
      {"/incoming/new", FileAccess::create, 1},
      {"/incoming/old", FileAccess::create, 0},
      {"/tmp/x", FileAccess::write, 1},
      {"/tmp/x", FileAccess::create, 1},
      {"/etc/passwd", FileAccess::read, 0},
      {"/pub/../etc/passwd", FileAccess::read, 0},
      {"\\pub\\..\\etc", FileAccess::read, 0},
      {"//pub//readme", FileAccess::read, 1},
      {"/pub/./../tmp/x", FileAccess::write, 1},
      {"c:/pub/readme", FileAccess::read, 1},
      {"/pub/a;b", FileAccess::read, 0},
      {"/pub/<x", FileAccess::read, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name_check(paths, c.access, c.path), c.allowed) << c.path;
  EXPECT_EQ(file_name_check("", FileAccess::read, "/pub"), 0);
  EXPECT_EQ(file_name_check("/pub;/doc 1", FileAccess::read, "/doc/x"), 1);
  // The first entry that covers the path decides: /pub has only 1, so the 2 of the longer /pub/in
  // is not reached.
  EXPECT_EQ(file_name_check("/pub 1 /pub/in 2", FileAccess::create, "/pub/in/x"), 0);
}

}  // namespace
}  // namespace mirt
