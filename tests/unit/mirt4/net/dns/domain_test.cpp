/*
 * Checks the domain command table, the timeout limits and the matching rules of the host cache.
 * Commands run through a helper that returns result and output together, while the cache tests
 * call the lookup functions directly.
 */
#include <gtest/gtest.h>

#include "mirt/kernel/command/command.h"
#include "mirt/net/dns/commands.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/dns/store.h"
#include "mirt/net/ip/address.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class Mirt4DomainTest : public KernelTest {
 protected:
  Mirt4DomainTest() { host_cache_init(); }
  // Old output is thrown away first, so the returned text belongs to this line alone. Settling
  // before the second read lets other processes finish printing.
  std::pair<int, std::string> run(std::string_view line) {
    take_output();
    const int result = domain_command(split_command_line(line).value());
    settle();
    return {result, take_output()};
  }
};

TEST_F(Mirt4DomainTest, TheTableHasTenRowsAndItsOwnTimeoutRange) {
  const auto listing = run("domain").second + run("domain x").second;
  for (const char* word :
       {"add", "cache", "dfile", "drop", "list", "retries", "suffix", "timeout", "translate", "verbose"})
    EXPECT_NE(listing.find(word), listing.npos) << word;
  for (const char* word : {"load", "nslookup", "save", "zoneinit"})
    EXPECT_EQ(listing.find(word), listing.npos) << word;
  // 14 is just below the lower limit and is refused with result 1, while 600 is the upper limit
  // and still accepted.
  EXPECT_EQ(run("domain timeout 14"), std::pair(1, std::string("DOM timeout must be 15..600\n")));
  EXPECT_EQ(run("domain timeout 600").first, 0);
  EXPECT_EQ(domain_timeout, 600);
  EXPECT_EQ(run("domain timeout"), std::pair(0, std::string("DOM timeout: 600\n")));
}

TEST_F(Mirt4DomainTest, TheCacheFindsANameWithADotOnlyWhole) {
  write_file("/domain.txt", "ftp.example.com.\tIN\tA\t44.1.2.3\n");
  EXPECT_EQ(lookup_host_address("ftp.example.com."), parse_dotted_quad("44.1.2.3"));
  // The lookup above has put the host in the cache. Emptying the file makes sure that the answers
  // below come from there.
  write_file("/domain.txt", "");
  EXPECT_EQ(host_cache_find("FTP.example.com", true), 0);
  EXPECT_EQ(host_cache_find("ftp", true), 0);
  // A name with a dot has to match in full: cut short or with a final dot it is not found,
  // although plain "ftp" is.
  for (const char* text : {"ftp.example.com.", "ftp.example", "ftp.example.co"})
    EXPECT_EQ(host_cache_find(text, true), -1) << text;

  domain_suffix = "ampr.org.";
  host_cache_add("pc", parse_dotted_quad("10.0.0.9"), false);
  // The suffix is added to the dotless "pc" without its final dot; the cached name in the next
  // check has dots and stays as it is.
  EXPECT_EQ(resolve_address_name(parse_dotted_quad("10.0.0.9"), false), "pc.ampr.org");
  EXPECT_EQ(resolve_address_name(parse_dotted_quad("44.1.2.3"), false), "ftp.example.com");
  EXPECT_EQ(resolve_address_name(parse_dotted_quad("10.0.0.9"), true), "10.0.0.9.IN-ADDR.ARPA.");
}

}  // namespace
}  // namespace mirt
