/*
 * Checks the text helpers for paths, wildcards, options and service names against tables of input
 * and expected result. Each row stands alone, and a failure names the row, so a new rule needs
 * only a new row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zorv/kernel/text/getopt.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/service_port.h"
#include "zorv/kernel/text/wildcard.h"

namespace zorv {
namespace {

using Words = std::vector<std::string>;

// A drive is kept or added, and going up stops at the root: c:/a with ../../.. gives c:/. Only one
// and two dots are special, so ..x and ... are plain names. A path of / alone drops the drive,
// while /b keeps it.
TEST(PathText, IsMadeFull) {
  const struct {
    const char *directory, *path, *full;
  } cases[] = {
      {"/home", "../x", "/x"},
      {"c:/ftp", "pub\\doc", "c:/ftp/pub/doc"},
      {"/a", "/b", "/b"},
      {"/a", "..", "/"},
      {"c:/a", "../../..", "c:/"},
      {"c:/a", "/b", "c:/b"},
      {"c:/a", "/", "/"},
      {"/a", "d:x", "d:/x"},
      {" /a/", "  ", "/a/"},
      {"/a//b/", " ./c//..x/...", "/a/b/c/..x/..."},
      {"/pub", "x\\..\\..\\y", "/y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_make_full(c.directory, c.path), c.full) << c.directory << " " << c.path;
}

TEST(PathText, HomeIsTheMarkedPathOrTheFirst) {
  EXPECT_EQ(first_path_token("/pub;/incoming 3"), "/pub");
  // The path after the tab wins over the earlier /pub, and its list is cut at the semicolon.
  EXPECT_EQ(first_path_token("/pub 1 \t /home/bob;/tmp 7"), "/home/bob");
}

TEST(Wildcard, MatchesAndCaptures) {
  const struct {
    const char *text, *pattern;
    std::optional<Words> captures;
  } cases[] = {
      {"bob@a@b.org", "*@*", Words{"bob", "a@b.org"}},
      {"host.ORG", "+.org", Words{"host"}},
      {"a.host.org", "+.org", std::nullopt},
      {"x@a.b", "x@+", std::nullopt},
      {"a.b-c-d", "*.+-d", Words{"a", "b-c"}},
      {"ab", "ab*", Words{""}},
      {"ab", "*b*", Words{"a", ""}},
      {"ab", "ab**", std::nullopt},
      {"ABC/more", "abc", Words{}},
      {"abcd", "abc", std::nullopt},
      {"k7x", "[kw][0-9]?", Words{}},
      {"K7x", "[kw][0-9]?", std::nullopt},
      {"a-", "[!0-9][x-]", Words{}},
      {"a", "a?", std::nullopt},
      {"a", "a[^b]", std::nullopt},
      {"ab", "a[b", std::nullopt},
      {"a*", "a\\*", Words{}},
      {"ab", "a\\*", std::nullopt},
      {"a\\", "a\\", std::nullopt},
  };
  for (const auto& c : cases) {
    Words captures;
    const bool matched = wildcard_match(c.text, c.pattern, &captures);
    EXPECT_EQ(matched ? std::optional(captures) : std::nullopt, c.captures) << c.text << " " << c.pattern;
  }
  // Trying each way to share 250 dots among nine stars would practically never end, so this also
  // guards the running time.
  EXPECT_FALSE(wildcard_match(std::string(250, '.'), "*.*.*.*.*.*.*.*.*x"));
}

TEST(Getopt, ReadsOptionsUpToTheOperands) {
  // Writes each option with its argument, or the complaint, and last the index of the first
  // operand.
  const auto parse = [](const Words& words) {
    Options options{.words = words, .report_errors = false};
    std::string seen;
    while (const auto letter = getopt(options, "a:vn")) {
      seen += *letter == '?' ? options.complaint : *letter + options.argument + ' ';
    }
    return seen + std::to_string(options.index);
  };
  // The argument of a may follow in the same word or be the whole next word, even -v. The -n after
  // file is not read, and the index stays at 4.
  EXPECT_EQ(parse({"p", "-vna1", "-a", "-v", "file", "-n"}), "v n a1 a-v 4");
  EXPECT_EQ(parse({"p", "-v", "--", "-n"}), "v 3");
  EXPECT_EQ(parse({"p", "-", "-v"}), "1");
  // The colon in the option list is a mark and no option; after the complaint the rest of the word
  // is still read.
  EXPECT_EQ(parse({"p", "-:v", "-a"}), "p: illegal option -- :\nv p: option requires an argument -- a\n3");
}

TEST(ServicePort, IsANumberOrAnAbbreviatedName) {
  // 0 is the result for an unknown name as well as for the number 0. Names are matched with their
  // case, so Tel is not found.
  const std::pair<const char*, int> cases[] = {{"79", 79}, {"c", 3600}, {"t", 23},
                                               {"tt", 87}, {"0", 0},    {"Tel", 0}};
  for (const auto& [text, port] : cases) EXPECT_EQ(service_port_number(text), port) << text;
}

}  // namespace
}  // namespace zorv
