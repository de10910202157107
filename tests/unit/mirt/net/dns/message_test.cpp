/*
 * Decodes hand-made DNS messages into structs, encodes structs into bytes, and checks both against
 * expected values. The decoding tests join `header`, `www_question` and `bytes` into one message
 * and look at the fields that come out; the encoding tests fill a `dns_message`, then compare the
 * bytes written or decode them again. Pointers in the literals count from the message's first
 * byte, so the 12 bytes of the header have to come first for 0xc0, 12 to reach the question's
 * name.
 */
#include "mirt/net/dns/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirt {
namespace {

using ByteString = std::vector<uint8_t>;

/// Bytes and text, joined: text stands for its characters.
ByteString bytes(std::initializer_list<std::variant<int, const char*>> parts) {
  ByteString out;
  for (const auto& part : parts) {
    // A number gives its low eight bits and a text its characters without the closing zero, so
    // label lengths and a name's final 0 must be written out.
    if (const int* value = std::get_if<int>(&part)) {
      out.push_back(static_cast<uint8_t>(*value));
    } else {
      for (const char* c = std::get<const char*>(part); *c; ++c) out.push_back(static_cast<uint8_t>(*c));
    }
  }
  return out;
}

// Id and flags go out high byte first. A count fills only the low byte of its 16-bit field, so 255
// is the largest that a test can claim.
ByteString header(int id, int flags, int qd, int an, int ns = 0, int ar = 0) {
  return {static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id),
          static_cast<uint8_t>(flags >> 8),
          static_cast<uint8_t>(flags),
          0,
          static_cast<uint8_t>(qd),
          0,
          static_cast<uint8_t>(an),
          0,
          static_cast<uint8_t>(ns),
          0,
          static_cast<uint8_t>(ar)};
}

ByteString operator+(ByteString a, const ByteString& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// www.example.org. A IN at offset 12, then its answers, which point back at that name.
const ByteString www_question = bytes({3, "www", 7, "example", 3, "org", 0, 0, 1, 0, 1});

// The question's name starts at 12, its tail example.org at 16, and the first answer at 12 + 21 =
// 33. So 0xc0, 12 stands for the whole name, while 0xc0, 16 completes ftp, mail and ns inside the
// data. Flags 0x8580 set qr, aa, rd and ra, with rcode 0.
TEST(DnsMessage, DecodesEveryKindOfRecordThroughPointers) {
  const ByteString reply = header(0x1234, 0x8580, 1, 6) + www_question +
                           bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 44, 1, 2, 3}) +
                           bytes({0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 6, 3, "ftp", 0xc0, 16}) +
                           bytes({0xc0, 16, 0, 15, 0, 1, 0, 0, 0, 60, 0, 9, 0, 10, 4, "mail", 0xc0, 16}) +
                           bytes({0xc0, 16, 0, 6, 0, 1, 0, 0, 0, 60, 0, 27, 2, "ns", 0xc0, 16, 0xc0, 16, 0, 0,
                                  0,    7,  0, 0, 0, 8, 0, 0, 0, 9,  0, 0,  0, 10,   0,    0,  0,    11}) +
                           bytes({0xc0, 12, 0, 13, 0, 1, 0, 0, 0, 60, 0, 9, 3, "x86", 4, "unix"}) +
                           bytes({0xc0, 12, 0, 16, 0, 1, 0, 0, 0, 60, 0, 6, 2, "hi", 2, "yo"});
  const auto message = decode_dns_message(reply);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, 0x1234);
  EXPECT_TRUE(message->qr && message->aa && message->rd && message->ra);
  EXPECT_EQ(message->rcode, 0);
  ASSERT_EQ(message->questions.size(), 1u);
  EXPECT_EQ(message->questions[0].name, "www.example.org.");
  ASSERT_EQ(message->answers.size(), 6u);
  const auto& a = message->answers;
  EXPECT_EQ(a[0].address, 0x2c010203u);
  EXPECT_EQ(a[0].ttl, 3600u);
  EXPECT_EQ(a[1].text, "ftp.example.org.");
  EXPECT_EQ(a[2].preference, 10);
  EXPECT_EQ(a[2].text, "mail.example.org.");
  EXPECT_EQ(a[3].text, "ns.example.org.");
  EXPECT_EQ(a[3].second, "example.org.");
  EXPECT_EQ(a[3].soa, (std::array<uint32_t, 5>{7, 8, 9, 10, 11}));
  EXPECT_EQ(a[4].text, "x86");
  EXPECT_EQ(a[4].second, "unix");
  // Text data keeps its length bytes, unlike the two hinfo strings above, so it stays known where
  // one string ends and the next begins.
  EXPECT_EQ(a[5].text, std::string("\2hi\2yo"));
  EXPECT_EQ(a[5].data_length, 6);

  // An empty string may be the message's last byte.
  const auto empty_os = decode_dns_message(header(1, 0x8180, 1, 1) + www_question +
                                           bytes({0xc0, 12, 0, 13, 0, 1, 0, 0, 0, 60, 0, 4, 2, "pc", 0}));
  ASSERT_TRUE(empty_os);
  ASSERT_EQ(empty_os->answers.size(), 1u);
  EXPECT_EQ(empty_os->answers[0].text, "pc");
  EXPECT_EQ(empty_os->answers[0].second, "");
}

TEST(DnsMessage, NamesAndTheirSizes) {
  // A row whose `text` is nullopt must be refused. Lengths 64 and 191 have the top bits 01 and 10:
  // too long for a label, which ends at 63, and no pointer either, which needs both bits set.
  const struct {
    const char* what;
    ByteString message;
    size_t at;
    std::optional<std::string> text;
    // Counts the bytes that the name takes at `at`, up to its final 0 or through its first
    // pointer, since the next field starts there. For 1, "b", 0xc0, 0 that is 4, whatever the
    // pointer leads to.
    size_t size;
  } cases[] = {
      {"two labels", bytes({4, "abcd", 7, "example", 0}), 0, "abcd.example.", 14},
      {"only a pointer", bytes({4, "abcd", 0, 0xc0, 0}), 6, "abcd.", 2},
      {"root", bytes({0}), 0, ".", 1},
      {"pointer to a pointer", bytes({1, "a", 0, 0xc0, 0, 0xc0, 3}), 5, "a.", 2},
      {"label and pointer", bytes({1, "a", 0, 1, "b", 0xc0, 0}), 3, "b.a.", 4},
      {"pointer loop", bytes({0xc0, 0}), 0, std::nullopt, 0},
      {"pointer outside", bytes({0xc0, 9}), 0, std::nullopt, 0},
      {"pointer cut", bytes({0xc0}), 0, std::nullopt, 0},
      {"label of 64", bytes({64, "a", 0}), 0, std::nullopt, 0},
      {"label of 191", bytes({191, 0}), 0, std::nullopt, 0},
      {"label past the end", bytes({5, "ab"}), 0, std::nullopt, 0},
      {"no end", bytes({1, "a"}), 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto name = decode_domain_name(c.message, c.at);
    ASSERT_EQ(name.has_value(), c.text.has_value()) << c.what;
    if (!name) continue;
    EXPECT_EQ(name->text, *c.text) << c.what;
    EXPECT_EQ(name->size, c.size) << c.what;
  }

  // Eight labels of 63 take 512 characters with their dots, one more than the text may hold.
  ByteString long_name;
  for (int i = 0; i < 8; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'x');
  }
  long_name.push_back(0);
  EXPECT_FALSE(decode_domain_name(long_name, 0));
  long_name.erase(long_name.begin(), long_name.begin() + 64);
  EXPECT_TRUE(decode_domain_name(long_name, 0));

  // 128 pointers each to the next are too many; 127 are not.
  ByteString chain = bytes({1, "a", 0});
  for (int i = 0; i < 128; ++i) {
    // The first pointer leads to the name at 0, and each later one to the pointer two bytes before
    // it. Starting at the last passes all 128, starting one earlier passes 127.
    const size_t target = i == 0 ? 0 : chain.size() - 2;
    chain.push_back(static_cast<uint8_t>(0xc0 | target >> 8));
    chain.push_back(static_cast<uint8_t>(target));
  }
  EXPECT_FALSE(decode_domain_name(chain, chain.size() - 2));
  EXPECT_TRUE(decode_domain_name(chain, chain.size() - 4));
}

TEST(DnsMessage, MalformedMessagesKeepWhatDecodedAndReadNothingBeyond) {
  const ByteString short_header = header(1, 0, 0, 0);
  // One byte short of a header, which leaves nothing to keep. In the cases below the header is
  // whole, so a message comes back even when its records are broken.
  EXPECT_FALSE(decode_dns_message(std::span(short_header).first(11)));

  // Counts beyond what the bytes could hold are cut, and never allocated.
  const auto cut_counts = decode_dns_message(header(1, 0, 255, 255, 255, 255) + www_question);
  ASSERT_TRUE(cut_counts);
  EXPECT_EQ(cut_counts->questions.size(), 1u);
  EXPECT_TRUE(cut_counts->answers.empty());

  // Each follows one good answer at offset 33, so it starts at 49 and its data at 61.
  const struct {
    const char* what;
    ByteString answer;
  } broken[] = {
      {"data past the end", bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 44, 1})},
      {"length past the end", bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 40, 44, 1, 2, 3})},
      {"short address", bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 2, 44, 1})},
      {"name beyond its data", bytes({0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 1, 0, 2, 3, "ftp", 0})},
      {"pointer loop in data", bytes({0xc0, 12, 0, 2, 0, 1, 0, 0, 0, 1, 0, 2, 0xc0, 61})},
      {"owner looping", bytes({0xc0, 49, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
      {"string past its data", bytes({0xc0, 12, 0, 13, 0, 1, 0, 0, 0, 1, 0, 3, 1, "a", 9, "bbbbbbbbb"})},
      {"soa cut", bytes({0xc0, 12, 0, 6, 0, 1, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 1})},
  };
  // Two rows have all their bytes in the message but not within the record's own data length, such
  // as a name of 5 bytes where the length says 2. The pointers 0xc0, 61 and 0xc0, 49 lead to
  // themselves.
  for (const auto& c : broken) {
    const ByteString good = bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 10, 0, 0, 1});
    // The header claims three answers. The good one is kept, the broken one ends the decoding, and
    // the message is still returned.
    const auto message = decode_dns_message(header(2, 0x8180, 1, 3) + www_question + good + c.answer);
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(message->answers.size(), 1u) << c.what;
  }

  // Types that this node does not know keep no data, and decoding goes on after them.
  const auto aaaa = decode_dns_message(
      header(3, 0x8180, 1, 2) + www_question + bytes({0xc0, 12, 0, 28, 0, 1, 0, 0, 0, 1, 0, 16}) +
      ByteString(16, 0xfe) + bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 10, 0, 0, 1}));
  ASSERT_TRUE(aaaa);
  ASSERT_EQ(aaaa->answers.size(), 2u);
  // The wire says 16, but the stored length is 0. Those 16 bytes still have to be skipped, or the
  // address record after them would be read from the wrong place.
  EXPECT_EQ(aaaa->answers[0].data_length, 0);
  EXPECT_EQ(aaaa->answers[1].address, 0x0a000001u);
}

// The record starts without data: `data_length` stays 0, which makes it a negative one. A test
// that wants data has to set the length as well as the fields.
resource_record record(std::string name, uint16_t type, uint32_t ttl = 600) {
  resource_record r;
  r.name = std::move(name);
  r.type = type;
  r.rclass = class_in;
  r.ttl = ttl;
  return r;
}

TEST(DnsMessage, EncodesWithoutCompressionAndWithTtl3600) {
  dns_message message =
      domain_build_query(true, 0, dns_flag::aa | dns_flag::rd, 3, "www.example.org", class_in, dns_type::a);
  message.id = 0x0102;
  auto a = record("www", dns_type::a, 12);
  a.origin = std::make_shared<const std::string>("example.org.");
  a.address = 0x2c010203;
  a.data_length = 4;
  message.answers.push_back(a);
  std::array<uint8_t, dns_message_size> buffer{};
  const size_t length = domain_encode_message(message, buffer);
  // Flags 0x8503 are qr, aa, rd and rcode 3. The answer spells its name out again in 17 bytes
  // instead of pointing to 12, and 0x0e10 is a ttl of 3600, not the 12 set above.
  const ByteString expected =
      header(0x0102, 0x8503, 1, 1) + www_question +
      bytes({3, "www", 7, "example", 3, "org", 0, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 44, 1, 2, 3});
  EXPECT_EQ(ByteString(buffer.begin(), buffer.begin() + static_cast<long>(length)), expected);

  // With or without the final dot the name is the same; the root is one zero byte.
  for (const char* name : {"www.example.org.", "www.example.org"}) {
    auto query = domain_build_query(false, 0, 0, 0, name, class_in, dns_type::a);
    query.id = 0x0102;
    const size_t size = domain_encode_message(query, buffer);
    EXPECT_EQ(ByteString(buffer.begin() + 12, buffer.begin() + static_cast<long>(size)), www_question);
  }
  for (const char* name : {"", "."}) {
    const auto query = domain_build_query(false, 0, 0, 0, name, class_in, dns_type::ns);
    ASSERT_EQ(domain_encode_message(query, buffer), 17u);
    EXPECT_EQ(buffer[12], 0);
  }
}

TEST(DnsMessage, EveryTypeRoundTrips) {
  dns_message message;
  message.qr = 1;
  auto add = [&](resource_record r) { message.answers.push_back(std::move(r)); };
  auto a = record("h.org.", dns_type::a);
  a.address = 0x01020304;
  a.data_length = 4;
  add(a);
  auto soa = record("org.", dns_type::soa);
  soa.text = "ns.org.";
  soa.second = "root.org.";
  soa.soa = {1, 2, 3, 4, 5};
  // Any length above 0 tells the encoder that there is data. It works out the real one from the
  // fields, so 1 does for a record that is far longer on the wire.
  soa.data_length = 1;
  add(soa);
  auto hinfo = record("h.org.", dns_type::hinfo);
  hinfo.text = "PC";
  hinfo.second = "DOS";
  hinfo.data_length = 1;
  add(hinfo);
  auto minfo = record("h.org.", dns_type::minfo);
  minfo.text = "a.org.";
  minfo.second = "b.org.";
  minfo.data_length = 1;
  add(minfo);
  auto mx = record("h.org.", dns_type::mx);
  mx.preference = 5;
  mx.text = "mx.org.";
  mx.data_length = 1;
  add(mx);
  auto txt = record("h.org.", dns_type::txt);
  txt.text = "\5hello";
  txt.data_length = 6;
  add(txt);
  auto ptr = record("4.3.2.1.in-addr.arpa.", dns_type::ptr);
  ptr.text = "h.org.";
  ptr.data_length = 1;
  add(ptr);
  add(record("gone.org.", dns_type::a));
  std::array<uint8_t, dns_message_size> buffer{};
  const auto back = decode_dns_message(std::span(buffer).first(domain_encode_message(message, buffer)));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->answers.size(), message.answers.size());
  for (size_t i = 0; i < back->answers.size(); ++i) {
    EXPECT_EQ(domain_record_compare(back->answers[i], message.answers[i]), 0) << i;
    EXPECT_EQ(back->answers[i].ttl, 3600u);
  }
  // The comparison passes over the preference and the soa numbers other than the serial, so these
  // need checks of their own.
  EXPECT_EQ(back->answers[1].soa, soa.soa);
  EXPECT_EQ(back->answers[4].preference, 5);
  EXPECT_EQ(back->answers.back().data_length, 0);
}

TEST(DnsMessage, BadNamesAreLeftOutAndAFullBufferSetsTc) {
  // The last two names sit on either side of the limit: 3 x 64 + 61 = 253 characters take 255
  // bytes on the wire, with a length byte for each label and the final 0. One character more is
  // refused.
  for (const auto& [name, good] : std::initializer_list<std::pair<std::string, bool>>{
           {"a..b", false},
           {".a", false},
           {std::string(63, 'x') + ".org", true},
           {std::string(64, 'x') + ".org", false},
           {std::string(63, 'x') + "." + std::string(63, 'x') + "." + std::string(63, 'x') + "." +
                std::string(61, 'x'),
            true},
           {std::string(63, 'x') + "." + std::string(63, 'x') + "." + std::string(63, 'x') + "." +
                std::string(62, 'x'),
            false},
       }) {
    EXPECT_EQ(domain_name_encodable(name), good) << name.size();
  }

  dns_message message = domain_build_query(true, 0, 0, 0, "h.org", class_in, dns_type::a);
  // The empty label makes the name unencodable, so this record is dropped and host0 has to come
  // back first.
  auto bad = record("a..org", dns_type::a);
  bad.data_length = 4;
  message.answers.push_back(bad);
  // Spelled out, the forty need 10 x 33 + 30 x 34 = 1350 bytes on top of the 23 for header and
  // question, more than the buffer takes.
  for (int i = 0; i < 40; ++i) {
    auto a = record("host" + std::to_string(i) + ".example.org", dns_type::a);
    a.address = static_cast<uint32_t>(i);
    a.data_length = 4;
    message.answers.push_back(a);
  }
  std::array<uint8_t, dns_message_size + 64> buffer{};
  const size_t length = domain_encode_message(message, std::span(buffer).first(dns_message_size));
  EXPECT_LE(length, dns_message_size);
  EXPECT_TRUE(std::all_of(buffer.begin() + dns_message_size, buffer.end(), [](uint8_t b) { return b == 0; }));
  const auto back = decode_dns_message(std::span(buffer).first(length));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->tc);
  // The count in the header must match the answers written. Decoding alone would not show a count
  // that is too high, since it just keeps the records that it finds.
  EXPECT_EQ(get_be16(&buffer[6]), back->answers.size());
  EXPECT_EQ(back->answers.front().name, "host0.example.org.");
  EXPECT_LT(back->answers.size(), 40u);
  EXPECT_GT(back->answers.size(), 10u);
}

TEST(DnsMessage, RecordsCompareAsTheStoreNeeds) {
  auto mx = record("H.org.", dns_type::mx);
  mx.text = "mx.org.";
  mx.preference = 10;
  mx.data_length = 9;
  auto other = mx;
  other.name = "h.ORG.";
  other.preference = 20;
  // Names compare without regard to case, and the preference does not count: 10 against 20 is
  // still the same record.
  EXPECT_EQ(domain_record_compare(mx, other), 0);
  other.text = "mx2.org.";
  EXPECT_NE(domain_record_compare(mx, other), 0);

  auto soa = record("org.", dns_type::soa);
  soa.soa = {5, 1, 1, 1, 1};
  soa.data_length = 30;
  auto newer = soa;
  newer.soa = {5, 9, 9, 9, 9};
  EXPECT_EQ(domain_record_compare(soa, newer), 0);
  newer.soa[soa_field::serial] = 6;
  EXPECT_NE(domain_record_compare(soa, newer), 0);

  auto negative = record("h.org.", dns_type::a);
  auto positive = negative;
  positive.data_length = 4;
  EXPECT_NE(domain_record_compare(negative, positive), 0);
  EXPECT_EQ(domain_record_compare(negative, record("h.org.", dns_type::a)), 0);
  // The final dot counts, so both sides must write their names in the same form.
  EXPECT_NE(domain_record_compare(negative, record("h.org", dns_type::a)), 0);
}

}  // namespace
}  // namespace mirt
