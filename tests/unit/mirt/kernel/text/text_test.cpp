/*
 * Checks the text helpers with fixed inputs and results: number parsing, path joining, option
 * parsing and wildcard matching. Most are plain calls without state. The exceptions are getopt,
 * which keeps its place in an Options object from call to call, and the wildcard captures, which
 * are written into the caller's array only when the match succeeds.
 */
#include "mirt/kernel/text/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirt/kernel/text/getopt.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/wildcard.h"

namespace mirt {
namespace {

TEST(Text, NumbersReadAsTheLibraryReadsThem) {
  EXPECT_EQ(string_to_long("  -42x"), -42);
  EXPECT_EQ(string_to_long("abc"), 0);
  // Values out of range stop at the limits of a 32-bit signed number.
  EXPECT_EQ(string_to_long("99999999999"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(string_to_long("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(parse_hex_long("0x1aF"), 0x1af);
  // Of five digits the last four remain: the leading 1 is lost.
  EXPECT_EQ(parse_hex_long("12345"), 0x2345);
  // A null entry in the table falls back to the number as text.
  EXPECT_EQ(table_name_or_number(std::vector<const char*>{"a", nullptr}.data(), 2, 1), "1");
}

TEST(Path, MadeFullAgainstADirectory) {
  EXPECT_EQ(path_make_full("c:/a/b", "../x"), "c:/a/x");
  EXPECT_EQ(path_make_full("c:/a", "/y"), "c:/y");
  // There is nothing above the root, so the step up is dropped.
  EXPECT_EQ(path_make_full("/", ".."), "/");
  // A path on another drive starts at that drive's root and takes nothing from the directory
  // given; backslashes come out as slashes.
  EXPECT_EQ(path_make_full("c:\\a", "d:b\\.\\c"), "d:/b/c");
  EXPECT_EQ(path_make_full("/spool", ""), "/spool");
  EXPECT_EQ(path_make_full("/spool", "/"), "/");
  EXPECT_EQ(first_path_token("/pub;/tmp 3"), "/pub");
}

TEST(Getopt, EachCallerHasItsOwnProgress) {
  const std::vector<std::string> words = {"remote", "-p", "99", "-kkey", "--", "-host", "exit"};
  const std::vector<std::string> other = {"mirt", "-x", "-s"};
  Options options{words};
  Options interleaved{other};
  interleaved.report_errors = false;

  EXPECT_EQ(getopt(options, "a:p:k:s:"), 'p');
  EXPECT_EQ(options.argument, "99");
  // Called between two calls on the other object: progress kept in common would make one of them
  // skip or repeat words.
  EXPECT_EQ(getopt(interleaved, "s:d:be"), '?');
  // The complaint is stored even though reporting is off.
  EXPECT_EQ(interleaved.complaint, "mirt: illegal option -- x\n");
  EXPECT_EQ(interleaved.letter, 'x');
  EXPECT_EQ(getopt(options, "a:p:k:s:"), 'k');
  EXPECT_EQ(options.argument, "key");
  EXPECT_EQ(getopt(interleaved, "s:d:be"), '?');
  EXPECT_EQ(interleaved.complaint, "mirt: option requires an argument -- s\n");
  EXPECT_EQ(getopt(options, "a:p:k:s:"), std::nullopt);
  // The two dashes end the options and are passed over, so index is 5 and -host counts as a plain
  // word in spite of its dash.
  EXPECT_EQ(words[options.index], "-host");

  const std::vector<std::string> grouped = {"x", "-bqs", "root", "-dpath", "left"};
  Options letters{grouped};
  letters.report_errors = false;
  EXPECT_EQ(getopt(letters, "s:d:be"), 'b');
  // An unknown letter does not end its word: the next call goes on with s, which has nothing
  // behind it and takes the following word.
  EXPECT_EQ(getopt(letters, "s:d:be"), '?');
  EXPECT_EQ(letters.complaint, "x: illegal option -- q\n");
  EXPECT_EQ(getopt(letters, "s:d:be"), 's');
  EXPECT_EQ(letters.argument, "root");
  EXPECT_EQ(getopt(letters, "s:d:be"), 'd');
  EXPECT_EQ(letters.argument, "path");
  EXPECT_EQ(getopt(letters, "s:d:be"), std::nullopt);
  EXPECT_EQ(grouped[letters.index], "left");

  const std::vector<std::string> lone_dash = {"x", "-b", "-", "-e"};
  Options rest{lone_dash};
  EXPECT_EQ(getopt(rest, "s:d:be"), 'b');
  EXPECT_EQ(getopt(rest, "s:d:be"), std::nullopt);
  // A lone dash also ends the options but, unlike two dashes, is not passed over.
  EXPECT_EQ(rest.index, 2u);
}

TEST(Wildcard, MatchesAndCaptures) {
  const struct {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"foo/bar", "foo", true},  // what is left begins with a slash
      {"foobar", "foo", false},  //
      {"abc", "a[^b]c", false},  //
      {"adc", "a[^b]c", true},   //
      {"a5c", "a[0-9]c", true},  //
      {"aBc", "abc", false},     // case matters
      {"ab", "ab?", false},      // "?" and sets never take the end of the text
      {"ab", "ab[a-z]", false},  //
      {"abc", "a[bc", false},    // an unclosed set matches nothing
      {"a\\", "a\\", false},     // nor does a final backslash
      {"a*b", "a\\*b", true},    //
      {"", "*", true},           //
      {"x", "*?", true},         //
      {"", "*x", false},         //
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", false},
  };
  // The last row has ten stars and no c in its text; a matcher that tried every split between the
  // stars would take far too long to finish.
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.text, c.pattern), c.matches) << c.text << " " << c.pattern;

  std::string captures[2];
  EXPECT_TRUE(wildcard_match("foo/bar", "f*", captures));
  // A star takes a slash like any other character.
  EXPECT_EQ(captures[0], "oo/bar");

  std::string three[3] = {"", "", "untouched"};
  EXPECT_TRUE(wildcard_match("user@host.ampr.org", "*@*.ampr.org", three));
  // Two stars fill two elements, and those beyond them keep their contents.
  EXPECT_THAT(three, testing::ElementsAre("user", "host", "untouched"));

  // Captures of a failed match, or of an earlier try of the same match, are not stored.
  std::string one[1] = {"kept"};
  EXPECT_FALSE(wildcard_match("abc", "*x", one));
  EXPECT_EQ(one[0], "kept");
  EXPECT_TRUE(wildcard_match("a.b.c", "*.c", one));
  // The star first stops at a, where .b does not fit .c, and then grows to a.b; only this last try
  // is stored.
  EXPECT_EQ(one[0], "a.b");

  // Unlike a match, a search may begin anywhere and returns the index where it does, or -1.
  EXPECT_EQ(wildcard_search("xxab", "ab"), 2);
  EXPECT_EQ(wildcard_search("", ""), 0);
  EXPECT_EQ(wildcard_search("xyz", "q"), -1);
}

}  // namespace
}  // namespace mirt
