#include "mirt/net/dns/lookup.h"

#include <gtest/gtest.h>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/net/dns/commands.h"
#include "mirt/net/dns/store.h"
#include "mirt/net/ip/address.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

constexpr const char* zone =
    "$origin example.org.\n"
    "@\tIN\tSOA\tns.example.org.\tadmin.example.org.\t1\t2\t3\t4\t5\n"
    "@\tIN\tNS\tns.example.org.\n"
    "@\tIN\tMX\t10\tmail.example.org.\n"
    "www\tIN\tA\t44.1.2.3\n"
    "ftp\tIN\tCNAME\twww.example.org.\n"
    "3.2.1.44.in-addr.arpa.\tIN\tPTR\twww.example.org.\n"
    "gone\t500\tIN\tA\n"
    "@\tIN\tA\t44.1.2.1\n";

class LookupTest : public KernelTest {
 protected:
  LookupTest() {
    host_cache_init();
    write_file("/domain.txt", zone);
  }
  std::pair<int, std::string> run(std::string_view line) {
    take_output();
    const auto words = split_command_line(line).value();
    const int result = domain_command(words);
    settle();
    return {result, take_output()};
  }
  static uint32_t ip(const char* text) { return parse_dotted_quad(text); }
};

TEST_F(LookupTest, TheNodesOwnRecordsAnswerAndAreCached) {
  EXPECT_EQ(lookup_host_address("[10.1.2.3]"), ip("10.1.2.3"));
  EXPECT_EQ(lookup_host_address("10.1.2.3"), ip("10.1.2.3"));
  EXPECT_EQ(lookup_host_address("www.example.org"), ip("44.1.2.3"));
  // The cache now answers, also after the zone file is gone.
  write_file("/domain.txt", "");
  for (const char* text : {"www", "WWW.example.org", "www.example.org.", "www.example"})
    EXPECT_EQ(lookup_host_address(text), ip("44.1.2.3")) << text;
  // The text must end where a label of the cached name ends.
  for (const char* text : {"www.example.o", "www.ex", "www.example.org.au"})
    EXPECT_EQ(lookup_host_address(text), 0u) << text;
  EXPECT_EQ(run("domain cache list").second,
            "Status   Address            Name\n"
            "Valid    44.1.2.3           www.example.org.\n");
}

TEST_F(LookupTest, OnlyAnAnswerThatTheNameHasNoneMakesANegativeEntry) {
  EXPECT_EQ(lookup_host_address("gone.example.org"), 0u);
  // No server was there to ask, so this one says nothing.
  EXPECT_EQ(lookup_host_address("elsewhere.net"), 0u);
  EXPECT_EQ(run("domain cache list").second,
            "Status   Address            Name\n"
            "Invalid  0.0.0.0            gone.example.org\n");
  write_file("/domain.txt", "gone.example.org.\tIN\tA\t1.2.3.4\n");
  EXPECT_EQ(lookup_host_address("gone.example.org"), 0u);
  EXPECT_EQ(run("domain cache garb").first, 0);
  EXPECT_EQ(lookup_host_address("gone.example.org"), ip("1.2.3.4"));
}

TEST_F(LookupTest, LocalLookupsFollowCnameAndPtrAndGiveAnyInOrder) {
  const auto cname = domain_local_lookup("ftp.example.org", dns_type::a);
  ASSERT_EQ(cname.size(), 1u);
  EXPECT_EQ(cname[0].address, ip("44.1.2.3"));
  const auto reverse = domain_local_lookup("3.2.1.44.in-addr.arpa", dns_type::a);
  ASSERT_EQ(reverse.size(), 1u);
  EXPECT_EQ(record_full_name(reverse[0]), "www.example.org.");

  const auto any = domain_local_lookup("example.org.", dns_type::any);
  std::vector<uint16_t> types;
  for (const auto& r : any) types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<uint16_t>{dns_type::soa, dns_type::ns, dns_type::mx, dns_type::a}));
  // Each keeps its origin after the scan that read it has ended.
  EXPECT_EQ(record_full_name(any[3]), "example.org.");
  EXPECT_TRUE(domain_local_lookup("nothing.example.org", dns_type::a).empty());
}

TEST_F(LookupTest, NamesMatchWithTheSuffix) {
  const auto with = [](const char* name, const char* origin) {
    resource_record r;
    r.name = name;
    if (origin) r.origin = std::make_shared<const std::string>(origin);
    return r;
  };
  const struct {
    resource_record record;
    const char* suffix;
    const char* name;
    bool matches;
  } cases[] = {
      {with("h.org.", nullptr), nullptr, "H.ORG", true},
      {with("h.org.", nullptr), nullptr, "h.org.", true},
      {with("h", nullptr), nullptr, "h", true},
      {with("h", "org."), nullptr, "h", true},
      {with("h", "org."), "org.", "h", true},
      {with("h", "org."), "net.", "h", false},
      {with("h", "org."), "net.", "h.org", true},
      {with("h", nullptr), "org.", "h.org", false},
      {with("h.org", nullptr), "org.", "h", true},
      {with("h.org", nullptr), nullptr, "h", false},
  };
  for (const auto& c : cases) {
    if (c.suffix) {
      domain_suffix = c.suffix;
    } else {
      domain_suffix.reset();
    }
    EXPECT_EQ(domain_name_matches(c.record, c.name), c.matches)
        << c.record.name << " " << (c.suffix ? c.suffix : "-") << " " << c.name;
  }
}

TEST_F(LookupTest, TheCacheReplacesTheOldestAndNamesAddresses) {
  for (int i = 0; i < 21; ++i) {
    host_cache_add("h" + std::to_string(i) + ".org.", static_cast<uint32_t>(i + 1), false);
    pass_ms(1000);
  }
  EXPECT_EQ(host_cache_find("h0", true), -1);
  EXPECT_EQ(host_cache_find("h20.org", true), 0);
  EXPECT_EQ(host_cache_find("0.0.0.2", false), 1);

  host_cache_add("pc", ip("10.0.0.9"), false);
  domain_suffix = "ampr.org.";
  EXPECT_EQ(resolve_address_name(1 + 20, false), "h20.org");
  EXPECT_EQ(resolve_address_name(ip("10.0.0.9"), false), "pc.ampr.org");
  EXPECT_EQ(resolve_address_name(ip("10.0.0.9"), true), "pc");
  EXPECT_EQ(resolve_address_name(ip("10.9.9.9"), true), std::nullopt);
  host_cache_add("box.ampr.org.", ip("10.0.0.7"), false);
  EXPECT_EQ(resolve_address_name(ip("10.0.0.7"), true), "box");
  domain_translate = true;
  EXPECT_EQ(format_address(ip("10.0.0.7")), "box.ampr.org");
  domain_verbose = false;
  EXPECT_EQ(format_address(ip("10.0.0.7")), "box");
  EXPECT_EQ(format_address(ip("10.9.9.9")), "10.9.9.9");
}

TEST_F(LookupTest, ACachedNameMatchesOnlyWhereOneOfItsLabelsEnds) {
  host_cache_add("ftp.example.com.au.", ip("10.0.0.1"), false);
  pass_ms(1000);
  host_cache_add("ftp.example.com.", ip("10.0.0.2"), false);
  const int au = host_cache_find("10.0.0.1", false);
  const int com = host_cache_find("10.0.0.2", false);
  struct Case {
    const char* text;
    int slot;
  } cases[] = {
      {"ftp.example.com", com},
      {"FTP.EXAMPLE.COM.", com},
      {"ftp.example.com.au", au},
      {"ftp.example", au},
      {"ftp", au},
      {"ftp.example.co", -1},
      {"ftp.ex", -1},
      {"example.com", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(host_cache_find(c.text, true), c.slot) << c.text;
}

TEST_F(LookupTest, NoServerIsAskedWhileStartingOrWhenNoneIsConfigured) {
  EXPECT_EQ(dns_query("far.net", dns_type::a, dns_flag::ra).outcome, query_outcome::no_server);
  EXPECT_EQ(dns_query("www.example.org", dns_type::a, dns_flag::ra).outcome, query_outcome::found);
  EXPECT_EQ(run("domain add 10.9.9.9").first, 0);
  start_up_flag = true;
  EXPECT_EQ(dns_query("far.net", dns_type::a, dns_flag::ra).outcome, query_outcome::no_answer);
  start_up_flag = false;
  EXPECT_EQ(dns_servers.front()->queries, 0u);
}

TEST_F(LookupTest, DomainCommands) {
  const struct {
    const char* line;
    int result;
    const char* text;
  } cases[] = {
      {"domain add 127.0.0.1", 0, "Use 'start domain'\n"},
      {"domain add nowhere.net", 1, "Unknown host nowhere.net\n"},
      {"domain add 10.9.9.9", 0, ""},
      {"domain add 10.8.8.8 5353", 0, ""},
      {"domain list", 0,
       "Server          srtt    mdev    timeout queries responses timeouts\n"
       "10.8.8.8        60000   0       60000   0       0         0       \n"
       "10.9.9.9        60000   0       60000   0       0         0       \n"},
      {"domain drop 10.7.7.7", -1, ""},
      {"domain drop 10.8.8.8", 0, ""},
      {"domain suffix", 0, ""},
      {"domain suffix ampr.org", 0, ""},
      {"domain suffix", 0, "ampr.org.\n"},
      {"domain suffix none", 0, ""},
      {"domain suffix", 0, ""},
      {"domain timeout 1", 1, "DOM timeout must be 2..120\n"},
      {"domain timeout 120", 0, ""},
      {"domain retries 11", 1, "DOM retries must be 1..10\n"},
      {"domain cache size 51", 1, "DOM cache size must be 2..50\n"},
      {"domain dfile", 0, "/domain.txt\n"},
      {"domain dfile /none.txt", -1, "No such domain file\n"},
      {"domain nslookup 10.9.9.9 AAAA h.org", 0, "Unknown record type AAAA\n"},
      {"domain nslookup 10.9.9.9 300 h.org", 0, "Unknown record type 300\n"},
      {"domain zoneinit ns.example.org", 0, "Can't resolve ns.example.org currently\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), std::pair(c.result, std::string(c.text))) << c.line;
  EXPECT_FALSE(no_server_configured);
  EXPECT_EQ(run("domain drop 10.9.9.9").first, 0);
  EXPECT_TRUE(no_server_configured);

  // Setting the cache size, even to the size it has, empties the cache.
  host_cache_add("h.org.", 1, false);
  EXPECT_EQ(run("domain cache size 20").first, 0);
  EXPECT_EQ(host_cache_find("h", true), -1);
  EXPECT_EQ(host_cache.size(), 22u);
}

TEST_F(LookupTest, LoadHoldsTheZoneInMemoryAndSaveWritesItOut) {
  EXPECT_EQ(run("domain load"),
            std::pair(0, std::string("Number of records scanned 8 loaded 8\n"
                                     "Memory record size " +
                                     std::to_string(sizeof(resource_record)) +
                                     " extra 133\n"
                                     // The zone's name server would become the node's, had it an address.
                                     "Unknown host ns.example.org.\n")));
  EXPECT_TRUE(memory_mode);
  write_file("/domain.txt", "");
  EXPECT_EQ(lookup_host_address("ftp.example.org"), parse_dotted_quad("44.1.2.3"));
  write_file("/more.txt", "new.example.org.\tIN\tA\t44.1.2.9\nwww.example.org.\tIN\tA\t44.1.2.3\n");
  EXPECT_EQ(run("domain load /more.txt").second, "Number of additional records scanned 2 loaded 1\n");
  EXPECT_EQ(run("domain save /saved.txt").first, 0);
  std::string saved = read_file("/saved.txt");
  std::erase(saved, '\r');
  EXPECT_NE(saved.find("$origin\texample.org.\n"), saved.npos) << saved;
  EXPECT_NE(saved.find("new\tIN\tA\t44.1.2.9\n"), saved.npos) << saved;
  EXPECT_EQ(saved.find("gone"), saved.npos) << saved;
}

}  // namespace
}  // namespace mirt
