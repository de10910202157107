/*
 * Checks, case by case, which part of a remote file name is kept as the local one.
 */
#include "mirt/services/ftp/client.h"

#include <gtest/gtest.h>

namespace mirt {
namespace {

TEST(FtpLocalName, OnlyTheLastPartOfARemoteNameIsUsedHere) {
  // Slash, backslash and colon cut in both modes; brackets, "&" and "%" only with `from_file`. A
  // second extension is dropped, so "a.b.c" gives "a.b".
  const struct {
    const char* remote;
    bool from_file;
    const char* local;
  } cases[] = {
      {"readme.txt", false, "readme.txt"},
      {"/autoexec.vek", false, "autoexec.vek"},
      {"../ftpusers", false, "ftpusers"},
      {"..\\..\\vek.rc", false, "vek.rc"},
      {"c:config.sys", false, "config.sys"},
      {"pub/", false, ""},
      {"a.b.c", false, "a.b"},
      {"dir/x.tar.gz", false, "x.tar"},
      {"[pub]file(1).txt", true, ".txt"},
      {"~user&name%x", true, "x"},
      {"[pub]file.txt", false, "[pub]file.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(ftp_local_name(c.remote, c.from_file), c.local) << c.remote;
}

}  // namespace
}  // namespace mirt
