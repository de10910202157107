/*
 * Checks how a password entry yields a permission number, and how a path and that number decide
 * whether a file may be read, created or written.
 */
#include "mirt/services/users/users.h"

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using UsersTest = KernelTest;

TEST_F(UsersTest, OnePathGrantsItselfAndWhatLiesBelowIt) {
  write_file("ftpusers", "alice pw /pub 5\nhex pw /x 0x7\n");
  std::string paths;
  int mode = password_checked;
  EXPECT_EQ(user_permissions_lookup("alice", "pw", paths, 100, mode), 5);
  // The number is read as decimal, so 0x7 stops at the x and grants 0.
  EXPECT_EQ(user_permissions_lookup("hex", "pw", paths, 100, mode), 0);
  EXPECT_EQ(file_name_check("/pub 5", FileAccess::read, "/pub/x"), 1);
  EXPECT_EQ(file_name_check("/pub 5", FileAccess::read, "/pub"), 1);
  // The match must end at a slash or at the end of the path, so /pub does not cover /public.
  EXPECT_EQ(file_name_check("/pub 5", FileAccess::read, "/public"), 0);
  EXPECT_EQ(file_name_check("/ 5", FileAccess::read, "/public"), 1);
  EXPECT_EQ(file_name_check("/pub 5", FileAccess::read, "/pub/../etc"), 0);
  EXPECT_EQ(file_name_check("/pub 5", FileAccess::write, "/pub/x"), 1);
  // Writing needs the 4 in 5 = 4 + 1; 1 alone does not grant it.
  EXPECT_EQ(file_name_check("/pub 1", FileAccess::write, "/pub/x"), 0);
}

TEST_F(UsersTest, EverySpellingOfAPathIsCheckedAsThePlainOne) {
  // Makes /pub/old exist, so that creating it can be refused while /pub/new is allowed.
  write_file("pub/old", "x");
  struct Case {
    const char* path;
    FileAccess access;
    int allowed;
  };
  // With 3, a file may be created but not written over. Backslashes, doubled slashes and dots are
  // resolved before the comparison, while capitals count as different letters.
  const Case cases[] = {
      {"/PUB/x", FileAccess::read, 0},        {"\\pub\\x", FileAccess::read, 1},
      {"//pub//x", FileAccess::read, 1},      {"/pub/./x", FileAccess::read, 1},
      {"/pub/../pub/x", FileAccess::read, 1}, {"\\pub\\..\\etc", FileAccess::read, 0},
      {"/pub/a;b", FileAccess::read, 0},      {"/pub/<x", FileAccess::read, 0},
      {"/pub/new", FileAccess::create, 1},    {"/pub/old", FileAccess::create, 0},
      {"/pub/x", FileAccess::write, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name_check("/pub 3", c.access, c.path), c.allowed) << c.path;
}

}  // namespace
}  // namespace mirt
