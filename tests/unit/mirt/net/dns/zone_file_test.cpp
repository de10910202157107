/*
 * Feeds zone text to the record reader, the load command and the writer, and checks fields, error
 * reports and what survives a save. scan() writes its text to /zone.txt and calls
 * dfile_parse_record with one reader state until no record comes back. The load and save tests
 * work on the globals origin_list and record_lists instead, and empty them before each case so
 * that no record of the case before is counted. every_kind() supplies the records to save, and
 * tests pick some of them by index.
 */
#include "mirt/net/dns/zone_file.h"

#include <gtest/gtest.h>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/commands.h"
#include "mirt/net/dns/store.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class ZoneFileTest : public KernelTest {
 protected:
  /// Every record that one scan of the file gives.
  std::vector<resource_record> scan(const std::string& content, bool loading = false) {
    write_file("/zone.txt", content);
    pc::File file = pc::open("/zone.txt", "r");
    // One state serves the whole scan, since a line may leave out its name, TTL or class and take
    // them from the lines before it.
    zone_reader_state state;
    if (loading) {
      state.ttl = 0;
      state.rclass = 0;
      state.loading = true;
    }
    std::vector<resource_record> records;
    while (auto record = dfile_parse_record(file, state)) records.push_back(std::move(*record));
    return records;
  }
};

TEST_F(ZoneFileTest, ReadsTheSyntaxOfTheFile) {
  const auto records = scan(
      "; a comment\n"
      "# another\n"
      "   \n"
      "$ORIGIN example.org.\n"
      "$TTL 99\n"
      "@\t7200\tIN\tSOA\tns.example.org. admin.example.org. (\t; on the next lines\n"
      "  2026  ; serial\n"
      "  3600\n"
      "\n"
      "  600 86400\n"
      "  300 )\n"
      "www\tIN\tA\t44.1.2.3\n"
      "\t600\tMX\t10\tmail.example.org.\n"
      "$origin other.net.\n"
      "\tIN\tTXT\thello\n"
      "mail.example.org.\tCNAME\twww.example.org.\n"
      "old\t0\t3\tA\t1.2.3.4\n"
      "pc\tIN\tHINFO\tx86\n"
      "low\tIN\ta\t1.2.3.4\n"
      "neg\t500\tIN\tA\n"
      "@\tIN\tSOA\tns. rn. 1 2 3\n");
  ASSERT_EQ(records.size(), 10u);
  const auto& soa = records[0];
  EXPECT_EQ(soa.name, "example.org.");
  EXPECT_EQ(soa.origin, nullptr);
  EXPECT_EQ(soa.type, dns_type::soa);
  EXPECT_EQ(soa.ttl, 7200u);
  EXPECT_EQ(soa.soa, (std::array<uint32_t, 5>{2026, 3600, 600, 86400, 300}));
  const auto& www = records[1];
  EXPECT_EQ(record_full_name(www), "www.example.org.");
  // Without a TTL of its own the line takes 7200 from the SOA line above, not the 99 of $TTL.
  EXPECT_EQ(www.ttl, 7200u);
  EXPECT_EQ(www.address, 0x2c010203u);
  const auto& mx = records[2];
  EXPECT_EQ(mx.name, "www");
  EXPECT_EQ(mx.ttl, 600u);
  EXPECT_EQ(mx.rclass, class_in);
  EXPECT_EQ(mx.preference, 10);
  // Two bytes of preference, the 17 characters of mail.example.org. and one byte more make 20.
  EXPECT_EQ(mx.data_length, 2 + 17 + 1);
  // The previous name goes on across an origin line, with the new origin.
  const auto& txt = records[3];
  EXPECT_EQ(record_full_name(txt), "www.other.net.");
  // The first byte is the length, 5, which the reader puts before the word.
  EXPECT_EQ(txt.text, std::string("\5hello"));
  EXPECT_EQ(records[4].type, dns_type::cname);
  EXPECT_EQ(records[4].text, "www.example.org.");
  // Of two numbers before the type the first is the TTL and the second the class, and an explicit
  // 0 replaces the inherited TTL.
  EXPECT_EQ(records[5].ttl, 0u);
  EXPECT_EQ(records[5].rclass, 3);
  EXPECT_EQ(records[6].text, "x86");
  EXPECT_EQ(records[6].second, "");
  // Type names count only in capitals: the small a gives a record of type none without data, and
  // the scan goes on.
  EXPECT_EQ(records[7].type, dns_type::none);
  EXPECT_EQ(records[7].data_length, 0);
  EXPECT_EQ(records[8].data_length, 0);
  EXPECT_EQ(records[8].ttl, 500u);
  EXPECT_EQ(records[9].soa, (std::array<uint32_t, 5>{1, 2, 3, 0, 0}));
}

TEST_F(ZoneFileTest, AnErrorLineEndsTheScan) {
  for (const std::string& bad :
       {std::string("lonely\n"), std::string("name 600 IN\n"), std::string(256, 'x') + " IN A 1.2.3.4\n",
        // Also within the numbers of an SOA record.
        "x.org. IN SOA ns.x.org. adm.x.org. (\n" + std::string(256, '1') + "\n"}) {
    // The bad line stands between two good ones, so a size of 1 shows that a.org. was read and
    // b.org. was not reached.
    const auto records = scan("a.org.\tIN\tA\t1.1.1.1\n" + bad + "b.org.\tIN\tA\t2.2.2.2\n");
    EXPECT_EQ(records.size(), 1u) << bad;
    // 32 is the length of this heading; the text after it is left out of the comparison.
    EXPECT_EQ(take_output().substr(0, 32), "Error in domain file /zone.txt:\n") << bad;
  }
  // The scan of a load starts without TTL or class.
  const auto loaded = scan("a.org.\tA\t1.1.1.1\n", true);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].ttl, 0u);
  EXPECT_EQ(loaded[0].rclass, 0);
}

TEST_F(ZoneFileTest, LoadSkipsBlankLinesOfAnyLengthAndStopsOnlyAtAnErrorLine) {
  const std::string blanks = std::string(150, ' ') + std::string(150, '\t');
  const struct {
    std::string line;
    int loaded;  // of the three records around and on the line
  } cases[] = {
      {"\r" + blanks + "\n", 2},
      {blanks + "\n", 2},
      {"\r" + blanks + "\r\n", 2},
      {"\r\r\n", 2},
      // Too long to be read whole, and not blank: the rest of the line could not be told from a record.
      {"\r" + blanks + "x\n", 1},
      {"lonely" + blanks + "\n", 1},
      // Fewer fields than the type has: the record keeps what is there.
      {"c.org.\tIN\tMX\t10\n", 3},
      {"c.org.\tIN\tSOA\tns.c.org.\n", 3},
      {"c.org.\tIN\tHINFO\n", 3},
  };
  for (const auto& c : cases) {
    origin_list.clear();
    for (auto& list : record_lists) list.clear();
    write_file("/domain.txt", "a.org.\tIN\tA\t1.1.1.1\n" + c.line + "b.org.\tIN\tA\t2.2.2.2\n");
    take_output();
    EXPECT_EQ(domain_command(split_command_line("domain load").value()), 0);
    const std::string output = take_output();
    const std::string counts = strprintf("Number of records scanned %d loaded %d\n", c.loaded, c.loaded);
    EXPECT_NE(output.find(counts), output.npos) << output;
    EXPECT_EQ(output.starts_with("Error in domain file /domain.txt:\n"), c.loaded == 1) << output;
    // The c.org. records are of other types, so the A list holds a.org. and b.org. at most, and
    // only a.org. after an error.
    EXPECT_EQ(record_lists[dns_type::a].size(), c.loaded == 1 ? 1u : 2u) << output;
  }
}

/// One record of every type, one of another class and one without data.
std::vector<resource_record> every_kind(const std::shared_ptr<const std::string>& origin) {
  // Tests use fixed places in this list: 12 is the A record of www, 13 chaos, 16 the TXT record
  // and the last one gone. A record added in between shifts them.
  std::vector<resource_record> records;
  // The reference points into the vector, and the next push_back may move its elements, so each
  // one is used up before add is called again.
  auto add = [&](const char* name, uint16_t type, uint32_t ttl = 3600) -> resource_record& {
    resource_record r;
    r.name = name;
    // A name with a dot at its end is complete; the others stay relative to the origin given.
    if (!r.name.ends_with('.')) r.origin = origin;
    r.type = type;
    r.rclass = class_in;
    r.ttl = ttl;
    records.push_back(r);
    return records.back();
  };
  auto& soa = add("@", dns_type::soa);
  soa.name = "example.org.";
  soa.text = "ns.example.org.";
  soa.second = "admin.example.org.";
  soa.soa = {2026122901, 3600, 600, 86400, 300};
  soa.data_length = 1;
  add("example.org.", dns_type::ns).text = "ns.example.org.";
  auto& mx = add("example.org.", dns_type::mx, 0);
  mx.preference = 10;
  mx.text = "mail.example.org.";
  for (uint16_t type : {dns_type::md, dns_type::mf, dns_type::cname, dns_type::ptr, dns_type::mb,
                        dns_type::mg, dns_type::mr, dns_type::null, dns_type::wks})
    add("one", type).text = "target.example.org.";
  auto& a = add("www", dns_type::a, 600);
  a.address = 0x2c010203;
  auto& other = add("chaos", dns_type::a, 0);
  other.rclass = 3;
  other.address = 0x01020304;
  auto& hinfo = add("www", dns_type::hinfo);
  hinfo.text = "x86";
  hinfo.second = "DOS";
  auto& minfo = add("www", dns_type::minfo);
  minfo.text = "boss.example.org.";
  minfo.second = "errors.example.org.";
  add("www", dns_type::txt).text = "\5hello";
  // A length other than 0 marks a record with data, and its exact value is not compared later.
  // gone is added after this loop so that it keeps its own length and stands for a record without
  // data.
  for (auto& r : records) r.data_length = 1;
  add("gone", dns_type::ns, 500);
  return records;
}

TEST_F(ZoneFileTest, SaveWritesWhatTheReaderReadsBackInBothLayouts) {
  for (const bool loaded : {false, true}) {
    origin_list.clear();
    for (auto& list : record_lists) list.clear();
    // The two layouts differ in the origin: one comes from origin_list_find, whose first result
    // the comma throws away, the other is a string of its own that is not in origin_list.
    const auto origin = loaded ? (origin_list_find(""), origin_list_find("example.org."))
                               : std::make_shared<const std::string>("example.org.");
    const auto written = every_kind(origin);
    // Records are filed by type, so the saved order may differ from the order here, and the check
    // below searches instead of comparing by index.
    for (const auto& r : written) record_lists[r.type].push_back(r);
    ASSERT_TRUE(domain_save_file("/saved.txt"));
    const auto read = scan(read_file("/saved.txt"), loaded);
    ASSERT_EQ(read.size(), written.size()) << read_file("/saved.txt");
    for (const auto& r : written) {
      const auto back = std::find_if(read.begin(), read.end(), [&](const resource_record& b) {
        return record_full_name(b) == record_full_name(r) && b.type == r.type && b.rclass == r.rclass &&
               domain_record_compare(b, r) == 0;
      });
      ASSERT_NE(back, read.end()) << record_line_text(r, true);
      // A TTL of 0 is not written, so such a line takes the TTL of the lines before it.
      if (r.ttl != 0) {
        EXPECT_EQ(back->ttl, r.ttl) << record_line_text(r, true);
      }
      EXPECT_EQ(back->soa, r.soa);
      EXPECT_EQ(back->preference, r.preference);
      EXPECT_EQ(back->data_length == 0, r.data_length == 0);
    }
  }
  // Here the 0 is written, ahead of a class that is itself a number; read back, the two are taken
  // as TTL and class.
  EXPECT_EQ(record_line_text(every_kind(nullptr)[13], false), "chaos\t0\t3\tA\t1.2.3.4");
  EXPECT_EQ(record_line_text(every_kind(nullptr).back(), false), "gone\t500\tIN\tNS");
  EXPECT_EQ(record_line_text(every_kind(nullptr)[16], false), "www\t3600\tIN\tTXT\thello");
}

TEST_F(ZoneFileTest, FailedWritesKeepTheFileWhole) {
  write_file("/saved.txt", "old.org.\tIN\tA\t9.9.9.9\n");
  auto a = every_kind(nullptr)[12];
  record_lists[dns_type::a].push_back(a);
  pc::fail_writes_after(0);
  EXPECT_FALSE(domain_save_file("/saved.txt"));
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(read_file("/saved.txt"), "old.org.\tIN\tA\t9.9.9.9\n");

  // An append that the disk cuts short leaves no part of its line.
  {
    // The block closes the file before its content is read back.
    pc::File file = pc::open("/saved.txt", "a+");
    pc::fail_writes_after(5);
    EXPECT_FALSE(write_record_text(file, a, true));
    pc::fail_writes_after(std::nullopt);
  }
  EXPECT_EQ(read_file("/saved.txt"), "old.org.\tIN\tA\t9.9.9.9\n");
}

TEST_F(ZoneFileTest, RecordsFromServersThatCouldNotBeReadBackAreNotStored) {
  resource_record r;
  r.type = dns_type::txt;
  r.rclass = class_in;
  r.data_length = 3;
  // Refused rows would change their meaning as a line: a space splits the text, a line feed cuts
  // the name, $origin is an instruction, a semicolon starts a comment and a parenthesis joins
  // lines. For the length, tabs, IN, TXT and abc add at least 11 characters, so a name of 240
  // makes 251 or more and one of 245 makes 256 or more.
  const struct {
    std::string name;
    std::string text;
    bool storable;
  } cases[] = {
      {"h.org.", "\2ok", true},
      {"h.org.", "\3a b", false},
      {"h\n.org.", "\2ok", false},
      {"$origin.x.", "\2ok", false},
      {"h;.org.", "\2ok", false},
      {"h.org.", "\2(x", false},
      {std::string(240, 'h'), "\3abc", true},
      {std::string(245, 'h'), "\3abc", false},
      // An empty text leaves its column out, and the line would read back as a record without data.
      {"h.org.", std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    r.name = c.name;
    r.text = c.text;
    EXPECT_EQ(record_storable(r), c.storable) << c.name << c.text;
  }
  // So does an empty HINFO string, whose neighbour would take its place.
  r.type = dns_type::hinfo;
  r.name = "h.org.";
  r.text = "";
  r.second = "Linux";
  EXPECT_FALSE(record_storable(r));
  r.text = "x86";
  EXPECT_TRUE(record_storable(r));
}

}  // namespace
}  // namespace mirt
