/*
 * Tests directory listings, with their patterns, sorting, number format and totals, and the
 * current directory they start from. Files are made straight on the host, below the directory that
 * drive() names, and then read back through the kernel's functions. The expected texts fix the
 * exact columns; just the free disk space is masked, as it can change between two calls. The later
 * tests take the parts singly: name comparison, grouping of digits, overlapping scans and path
 * resolution.
 */
#include "mirt/kernel/files/listing.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "mirt/kernel/files/directory.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

namespace fs = std::filesystem;

/// Files are made on the host, to give them their sizes and times.
class ListingTest : public KernelTest {
 protected:
  ListingTest() : host_(drive()) {}

  /// A file of that many bytes, last written at that time (seconds since 1970).
  void file(const std::string& path, size_t bytes, std::time_t written = 0) {
    fs::create_directories((host_ / path).parent_path());
    // The stream is closed at the end of this statement, so the file exists and is no longer open
    // when it is resized.
    std::ofstream{host_ / path};
    fs::resize_file(host_ / path, bytes);
    // The time is set last, since creating and resizing the file change it. With 0 the file keeps
    // the current time.
    if (written != 0)
      fs::last_write_time(host_ / path, fs::file_time_type::clock::from_sys(
                                            std::chrono::sys_seconds(std::chrono::seconds(written))));
  }
  void directory(const std::string& path, std::time_t written = 0) {
    fs::create_directories(host_ / path);
    if (written != 0)
      fs::last_write_time(host_ / path, fs::file_time_type::clock::from_sys(
                                            std::chrono::sys_seconds(std::chrono::seconds(written))));
  }

  fs::path host_;
};

constexpr std::time_t march_1996 = 826034820;      // 1996-03-05 14:07 UTC
constexpr std::time_t december_2005 = 1135157400;  // 2005-12-21 09:30 UTC

/// The totals line of drive C:. Others write to the disk meanwhile, so the free bytes show as "#".
std::string drive_totals(int count) {
  // Entries stand two to a line, so after an odd number the last line is still open and the totals
  // must first end it.
  return std::string(count % 2 != 0 ? "\n" : "") + std::to_string(count) +
         " file(s). # bytes free. Disk size " + group_thousands(std::to_string(pc::drive_space().total)) +
         " bytes.\n";
}

std::string masked(const std::string& listing) {
  // The numbers are grouped with dots, so the pattern takes dots along with digits.
  static const std::regex free_bytes("[0-9.]+ bytes free");
  return std::regex_replace(listing, free_bytes, "# bytes free");
}

TEST_F(ListingTest, FullFormPairsEntriesSortsByBaseNameAndEndsWithTheDrivesTotals) {
  file("README.TXT", 12345, march_1996);
  directory("src", december_2005);
  file("a.txt", 7, march_1996);
  file("a.bak", 999, march_1996);
  file(".hidden", 1, march_1996);

  // The search finds a.bak, a.txt, README.TXT, src; a.txt goes before a.bak, which has its base name.
  EXPECT_EQ(masked(dir_listing("*.*", dir_form::full)),
            "a.txt                 7 14:07  5.03.96  a.bak               999 14:07  5.03.96\n"
            "readme.txt       12.345 14:07  5.03.96  src/                     9:30 21.12.05\n" +
                drive_totals(4));

  // A fifth entry leaves the last line half full: it keeps its two trailing blanks, and
  // drive_totals(5) adds the line break.
  file("zz", 0, march_1996);
  EXPECT_THAT(masked(dir_listing("*.*", dir_form::full)),
              testing::EndsWith("zz                    0 14:07  5.03.96  " + drive_totals(5)));
  EXPECT_EQ(dir_listing("a.*", dir_form::names), "a.txt\na.bak\n");
}

TEST_F(ListingTest, EmptyListingsAndOtherDrives) {
  directory("empty");
  EXPECT_EQ(masked(dir_listing("empty", dir_form::full)), drive_totals(0));
  EXPECT_EQ(dir_listing("empty", dir_form::names), "");
  EXPECT_EQ(masked(dir_listing("nothing.*", dir_form::full)), drive_totals(0));
  // A drive that is not there lists nothing and has size 0, but is not an error.
  EXPECT_EQ(dir_listing("a:", dir_form::full), "0 file(s). 0 bytes free. Disk size 0 bytes.\n");
  EXPECT_EQ(dir_totals(1, 2), "\n1 file(s). 0 bytes free. Disk size 0 bytes.\n");
  // The second argument is the number of the drive, with 3 for C:.
  EXPECT_EQ(masked(dir_totals(1, 3)), drive_totals(1));
}

TEST_F(ListingTest, LongNamesAreShownWholeAndKeptApart) {
  file("a-long-mailbox-name.txt", 1234567, march_1996);
  file("abcdefghi.txt", 1234567890, march_1996);
  directory("abcdefgh.ext", march_1996);
  EXPECT_EQ(masked(dir_listing(std::nullopt, dir_form::full)),
            "a-long-mailbox-name.txt  1.234.567 14:07  5.03.96  abcdefgh.ext/           14:07  5.03.96\n"
            "abcdefghi.txt 1.234.567.890 14:07  5.03.96  " +
                drive_totals(3));
}

TEST_F(ListingTest, PatternsNameWhatIsListed) {
  directory("spool/mail");
  directory("only/sub");
  file("spool/a.txt", 1);
  const struct {
    const char* given;
    const char* searched;
  } cases[] = {
      {"spool", "spool/*.*"},
      {"SPOOL\\", "SPOOL\\*.*"},
      {"c:", "c:/*.*"},
      {"a:", "a:/*.*"},
      {"spool/a.txt", "spool/a.txt"},
      {"spool/*.txt", "spool/*.txt"},
      {"only/*.*", "only/*.*"},
      {"..", "../*.*"},
      {"missing", "missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(dir_pattern(c.given), c.searched) << c.given;
  // Without a pattern the current directory is listed, here the root.
  EXPECT_EQ(dir_pattern(std::nullopt), "/*.*");

  EXPECT_EQ(dir_listing("only/*.*", dir_form::names), "sub/\n");
  EXPECT_EQ(dir_listing("SPOOL", dir_form::names), "a.txt\nmail/\n");
}

// The comparison does not return 0. Two names with the same base and different extensions give -1
// whichever comes first, so "a.txt" and "a.bak" each go before the other. Such an answer is no
// strict weak ordering as std::sort requires, and the order of a listing depends on the way the
// sort calls it. A name without an extension goes after one that has the same base and an
// extension.
TEST_F(ListingTest, NamesCompareByTheirBaseNameOnly) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"a.txt", "b.txt", -1}, {"b", "a.zzz", 1},      {"ab.c", "abc.d", -1},
      {"abc.d", "ab.c", 1},   {"a.txt", "a.bak", -1}, {"a.bak", "a.txt", -1},
      {"ab", "ab", -1},       {"ab.c", "ab", -1},     {"ab", "ab.c", 1},
  };
  for (const auto& c : cases) {
    const int order = dir_name_compare(c.a, c.b);
    EXPECT_EQ(order < 0 ? -1 : 1, c.sign) << c.a << " " << c.b;
  }
}

TEST_F(ListingTest, ThousandsAreGroupedFromTheRight) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},          {"999", "999"},           {"1000", "1.000"},
      {"12345", "12.345"}, {"1234567", "1.234.567"}, {"18446744073709551615", "18.446.744.073.709.551.615"},
  };
  for (const auto& [digits, grouped] : cases) EXPECT_EQ(group_thousands(digits), grouped);
}

TEST_F(ListingTest, ScansOverlapEachWithItsOwnState) {
  file("spool/mqueue/1.wrk", 1);
  file("spool/mqueue/2.WRK", 1);
  file("spool/mqueue/3.txt", 1);
  // The position lives in these objects, so moving one scan on must leave the other where it was.
  dir_search first, second;
  std::string name;
  ASSERT_EQ(dir_find_entry(first, "/spool/mqueue/*.wrk", false, name), 0);
  EXPECT_EQ(name, "1.wrk");
  ASSERT_EQ(dir_find_entry(second, "/spool/mqueue/*.wrk", false, name), 0);
  EXPECT_EQ(name, "1.wrk");
  // With true the scan goes on to the next match; with false it starts afresh. The pattern ignores
  // case, but the name comes back as it was created.
  ASSERT_EQ(dir_find_entry(second, "/spool/mqueue/*.wrk", true, name), 0);
  EXPECT_EQ(name, "2.WRK");
  ASSERT_EQ(dir_find_entry(first, "/spool/mqueue/*.wrk", true, name), 0);
  EXPECT_EQ(name, "2.WRK");
  // At the end of a scan the name is cleared, so no earlier match is left in it.
  EXPECT_EQ(dir_find_entry(first, "/spool/mqueue/*.wrk", true, name), -1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(dir_find_entry(second, "/spool/nothing/*.*", false, name), -1);
}

TEST_F(ListingTest, TheCurrentDirectoryKeepsTheNamesAsCreated) {
  directory("Spool/Mail");
  file("Spool/notes", 1);
  file("Spool/Mail/box.txt", 1);
  EXPECT_EQ(current_directory(), "/");
  ASSERT_TRUE(change_directory("SPOOL\\mail"));
  // The path was typed in another case and with a backslash, yet the names come back as created
  // and with slashes.
  EXPECT_EQ(current_directory(), "/Spool/Mail");
  EXPECT_EQ(drive_path("box.txt"), "/Spool/Mail/box.txt");
  // A drive letter without a slash is still relative to the current directory. With a slash the
  // path is absolute and stays as given.
  EXPECT_EQ(drive_path("c:box.txt"), "/Spool/Mail/box.txt");
  EXPECT_EQ(drive_path("c:/box.txt"), "c:/box.txt");
  EXPECT_EQ(dir_listing("*.*", dir_form::names), "box.txt\n");
  EXPECT_EQ(dir_listing("..", dir_form::names), "mail/\nnotes\n");

  const struct {
    const char* path;
    int error;
  } refused[] = {{"../notes", ENOTDIR}, {"missing", ENOENT}, {"a:/", ENOENT}, {"...", ENOENT}};
  for (const auto& r : refused) {
    // Cleared first, so that an error left over from the previous case cannot pass for this one.
    errno = 0;
    EXPECT_FALSE(change_directory(r.path)) << r.path;
    EXPECT_EQ(errno, r.error) << r.path;
  }
  // None of the refused changes may have moved the current directory.
  EXPECT_EQ(current_directory(), "/Spool/Mail");

  // Four steps up from a depth of two stop at the root without an error.
  ASSERT_TRUE(change_directory("../../../.."));
  EXPECT_EQ(current_directory(), "/");
  ASSERT_TRUE(change_directory("c:/spool/./mail/"));
  EXPECT_EQ(current_directory(), "/Spool/Mail");
}

}  // namespace
}  // namespace mirt
