/*
 * Runs the DNS message code, the resolver with its cache, and the record file against a name
 * server that lives as a process inside the node under test. A test puts ready-encoded records
 * into `zone`, asks through the lookup functions or `domain` commands, and then checks the result,
 * the names collected in `asked`, the cache listing or the text of the file. Nothing moves by
 * itself: the clock is manual, so `pass_ms` makes time go by and `settle` lets waiting processes
 * finish. Records newly learnt from the server reach the file only after a delay, which
 * `rewritten` sets to zero.
 */
#include "zorv/net/dns/resolver.h"

#include <filesystem>
#include <map>

#include "platform/clock.h"
#include "platform/drive.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/domain_file.h"
#include "zorv/net/dns/message.h"
#include "zorv/net/dns/query.h"
#include "zorv/net/ip/address.h"

namespace zorv {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Type = RecordType;

uint32_t ip(std::string_view text) { return parse_dotted_address(text); }

// The casts drop everything above 16 bits, which lets `be32` pass its whole value for the low
// half.
std::string be16(unsigned value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }
std::string be32(uint32_t value) { return be16(value >> 16) + be16(value); }

// Gives the uncompressed wire form: "h.org" becomes \1h\3org\0, and "." is just the closing zero
// byte. Lengths are not checked, so a test can build a name that is too long.
std::string labels(std::string_view name) {
  std::string bytes;
  for (const auto& label : split_words(name, ".")) bytes += static_cast<char>(label.size()) + label;
  return bytes + '\0';
}

/// A pointer to the name in the question.
const std::string asked_name = be16(0xc00c);

// `name` and `data` are wire bytes already, not dotted text. The length field is taken from
// `data`, so a record that contradicts its own length is made by adding to the result or cutting
// it.
std::string record(const std::string& name, Type type, const std::string& data, uint32_t ttl = 1000) {
  return name + be16(static_cast<unsigned>(type)) + be16(1) + be32(ttl) + be16(data.size()) + data;
}
std::string address_record(std::string_view address, uint32_t ttl = 1000) {
  return record(asked_name, Type::a, be32(ip(address)), ttl);
}
// The 16 zero bytes are the four 32-bit numbers that follow the serial, 7, in SOA data.
std::string zone_record(uint32_t ttl) {
  return record(labels("org"), Type::soa,
                labels("ns.org") + labels("op.org") + be32(7) + std::string(16, '\0'), ttl);
}

// The response bit 0x8000 plus the authoritative bit 0x0400. The low four bits are free, so an
// rcode can be or-ed in.
constexpr unsigned authoritative = 0x8400;
constexpr unsigned second_hand = 0x8000;

struct Answer {
  std::vector<std::string> answers;
  std::vector<std::string> authority;
  unsigned flags = authoritative;
};

// The bytes after the 12-byte header are copied from the query, so its question starts at offset
// 12, where `asked_name` points. This holds for a query with one question and nothing after it.
std::string response_to(const std::string& query, const Answer& answer) {
  std::string bytes = query.substr(0, 2) + be16(answer.flags) + be16(1) + be16(answer.answers.size()) +
                      be16(answer.authority.size()) + be16(0) + query.substr(12);
  for (const auto& each : answer.answers) bytes += each;
  for (const auto& each : answer.authority) bytes += each;
  return bytes;
}

/// The node is 44.0.0.1, and has a name server of the test's own at that address.
class Resolver : public NodeTest {
 protected:
  Resolver() {
    // Files get their time stamps from the host.
    pc::use_manual_clock(std::time(nullptr));
    // Until the station counts as started, lookups do not go to a server.
    station.started = true;
    attach_test_iface("net", "None", ip("44.0.0.1"));
    run("route add 44.0.0.0/24 net");
    run("domain addserver 44.0.0.1");
    // Started before `settle`, so that the socket is bound by the time a test sends its first
    // query.
    proc_create("name server", 256, [this] { serve(); });
    settle();
  }

  void serve() {
    const Socket s = sock_create(Family::internet, SocketKind::datagram);
    sock_bind(s, internet_address(0, dns_port));
    socket_address from;
    for (Packet packet; sock_recv_buffer(s, packet, &from) >= 0;) {
      const std::string query = buf_to_text(packet);
      // Decoded names end in a dot, so the keys of `zone` must too: "h.org." and not "h.org".
      const std::string name = decode_dns_message(bytes_of(query))->questions.at(0).name;
      asked.push_back(name);
      // Runs ahead of the real answer, so whatever it sends is received first.
      if (before_answer) before_answer(s, query, from);
      // A name outside the zone gets a denial with no authority record, which the resolver does
      // not remember; each further lookup asks again.
      const Answer answer =
          zone.contains(name) ? zone[name] : Answer{.flags = second_hand | rcode_no_such_name};
      sock_write_to(s, bytes_of(response_to(query, answer)), from);
    }
  }

  /// Has the file rewritten with one new record, for "new.org.", and returns the rest of it.
  std::string rewritten() {
    // A TTL with its top bit set is taken as none, so the line has no TTL column and can be
    // compared as fixed text whatever the clock says.
    zone["new.org."] = {{address_record("44.9.9.9", 0x80000000)}};
    run("domain cache wait 0");
    lookup_host_address("new.org");
    settle();
    const std::string first = "new.org.\tIN\tA\t44.9.9.9\r\n";
    const std::string content = read_file(paths.Dfile);
    // An empty result means that the file held the new record and nothing else; the words tell
    // that apart from a rewrite that did not happen.
    return content.starts_with(first) ? content.substr(first.size()) : "not rewritten";
  }

  std::map<std::string, Answer> zone;
  // Every query in order of arrival, repeats included, so its size shows whether a lookup was
  // answered without the server.
  std::vector<std::string> asked;
  std::function<void(int s, const std::string& query, const socket_address& from)> before_answer;
};

TEST(DnsMessage, QueryBytesAndNamesThatCannotBeSent) {
  // After the id come the flags 0x0100 (recursion desired), a count of one question, the name,
  // type 15 and class 1. The `s` suffix keeps the string from ending at its first zero.
  EXPECT_EQ(text_of(build_dns_query(0x1234, make_question("a.bc.", Type::mx))),
            "\x12\x34\1\0\0\1\0\0\0\0\0\0\1a\2bc\0\0\x0f\0\1"s);

  const std::string label(63, 'x');
  // Three full labels take 3 * 64 = 192 bytes on the wire. A last label of 61 brings that to 192 +
  // 62 + 1 = 255, the longest name allowed; one of 62 gives 256.
  const std::string three = label + '.' + label + '.' + label + '.';
  for (const auto& name : {"."s, label + ".", three + std::string(61, 'y') + '.'})
    EXPECT_TRUE(is_valid_dns_name(name));
  for (const auto& name : {"a..b."s, ".a."s, "a.."s, label + "x.", three + std::string(62, 'y') + '.'}) {
    EXPECT_FALSE(is_valid_dns_name(name)) << name;
  }
}

TEST(DnsMessage, EveryKindOfDataIsDecodedAndAnyCutIsNoticed) {
  const std::string query(text_of(build_dns_query(9, make_question("h.org.", Type::any))));
  // The "spare" bytes lie within the data length and are passed over. The pointer 0xc00e skips the
  // two bytes of \1h in "h.org.", so the exchanger reads "mx.org.".
  const std::string bytes = response_to(
      query, {{record(asked_name, Type::a, be32(ip("1.2.3.4")) + "spare"),
               record(asked_name, Type{28}, "0123456789abcdef"),
               record("\3www" + asked_name, Type::cname, asked_name),
               record(asked_name, Type::mx, be16(10) + "\2mx" + be16(0xc00e)),
               record(asked_name, Type::hinfo, "\002pc\003dos"), record(labels("."), Type::txt, "text")},
              {zone_record(60)}});

  EXPECT_EQ(
      dns_show_message(*decode_dns_message(bytes_of(bytes)), 20),
      "response id 9 (rtt 20 ms) qr 1 opcode 0 aa 1 tc 0 rd 0 ra 0 rcode 0\n"
      "1 questions:\nh.org. type {255} class 1\n"
      "6 "
      "answers:\nh.org.\t1000\tIN\tA\t1.2.3.4\nh.org.\t1000\tIN\t{28}\nwww.h.org.\t1000\tIN\tCNAME\th.org.\n"
      "h.org.\t1000\tIN\tMX\t10\tmx.org.\nh.org.\t1000\tIN\tHINFO\tpc\tdos\n.\t1000\tIN\tTXT\ttext\n"
      "1 authority:\norg.\t60\tIN\tSOA\tns.org.\top.org.\t7\t0\t0\t0\t0\n0 additional:\n");

  // The SOA record comes last, so every cut damages it and must leave the authority section empty.
  // Below 12 bytes there is no whole header and hence no message; from 12 on there must be one.
  for (size_t length = 0; length < bytes.size(); ++length) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
    const auto message = decode_dns_message(cut);
    EXPECT_TRUE(length < 12 ? !message : message->authority.empty()) << length;
  }
}

TEST_F(Resolver, MalformedAnswersAreCountedAndNotCached) {
  const std::string address = be32(ip("6.6.6.6"));
  // Offset of the answer record itself: 12 for the header, 9 for the name and 4 for type and class
  // make 25. A name there that points to `here` therefore points to itself.
  const std::string here = be16(0xc000 | (12 + labels("bad.org").size() + 4));
  const std::vector<std::string> cases = {
      record(here, Type::a, address),                // pointers alone
      record("\1x" + here, Type::a, address),        // a name without end
      record(be16(0xffff), Type::a, address),        // a pointer out of the message
      record(asked_name, Type::a, "\6\6\6") + "\6",  // data that overruns its length
      record(asked_name, Type::cname, "\3abc") + '\0',
      address_record("6.6.6.6").substr(0, 14),
  };
  for (const auto& bad : cases) {
    zone["bad.org."] = {{bad}};
    EXPECT_EQ(lookup_host_address("bad.org"), 0u);
    EXPECT_EQ(run("domain cache list"), "");
  }
  // One response for each case: a malformed answer ends the lookup, since asking again would bring
  // another response and raise the count.
  EXPECT_EQ(dns_servers.front().responses, cases.size());
}

TEST_F(Resolver, NamesAreQualified) {
  run("domain suffix example.");
  // A closing dot makes a name final. Without one, "com" is taken for a top-level domain and only
  // gets its dot, while "dept1", "radio" and "r2" are taken for local names and get the suffix.
  const std::pair<const char*, const char*> cases[] = {
      {"host", "host.example."},       {"host.com", "host.com."}, {"host.dept1", "host.dept1.example."},
      {"h.radio", "h.radio.example."}, {"h.r2", "h.r2.example."}, {"h.radio.", "h.radio."},
      {"[10.1.2.3]", "10.1.2.3"},
  };
  for (const auto& [name, full] : cases) EXPECT_EQ(qualify_host_name(name), full);

  EXPECT_EQ(lookup_host_address("[10.1.2.3]"), ip("10.1.2.3"));
  EXPECT_EQ(lookup_host_address("a..b"), 0u);
  // Neither a bracketed address nor an invalid name is worth a query.
  EXPECT_THAT(asked, IsEmpty());
  // A suffix has to end in a dot; a refused one leaves the old suffix in force.
  EXPECT_EQ(run("domain suffix org"), " org is not a valid suffix.\n");
  EXPECT_EQ(run("domain suffix"), "example.\n");
}

TEST_F(Resolver, AnswersLiveForTheirTimeAndDenialsReplaceThem) {
  zone["h.org."] = {{address_record("44.1.1.1", 100)}};
  EXPECT_EQ(lookup_host_address("h.org"), ip("44.1.1.1"));
  pass_ms(90'000);
  // 90 of the 100 seconds have gone, and the cache matches names without regard to case.
  EXPECT_EQ(lookup_host_address("H.ORG"), ip("44.1.1.1"));
  EXPECT_EQ(asked.size(), 1u);

  // Now 110 seconds old, the address has expired, so the next lookup fetches the denial.
  pass_ms(20'000);
  zone["h.org."] = {{}, {zone_record(50)}, authoritative | rcode_no_such_name};
  EXPECT_EQ(lookup_host_address("h.org"), 0u);
  zone["h.org."] = {{address_record("44.2.2.2")}};
  // The server has an address again, but the denial holds for the 50 seconds of its SOA record's
  // TTL, although that record's last number is zero.
  EXPECT_EQ(lookup_host_address("h.org"), 0u);
  EXPECT_EQ(asked.size(), 2u);
  pass_ms(60'000);
  EXPECT_EQ(lookup_host_address("h.org"), ip("44.2.2.2"));

  // A denial without authority is not remembered.
  asked.clear();
  lookup_host_address("none.org");
  lookup_host_address("none.org");
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Resolver, AliasesAreFollowedButNotForEverAndTheCheapestRouteWins) {
  // The server sends only the alias, so the resolver has to ask for "h.org." itself.
  zone["www.org."] = {{record(asked_name, Type::cname, labels("h.org"))}};
  zone["h.org."] = {{address_record("45.0.0.1"), address_record("46.0.0.1"), address_record("47.0.0.1")}};
  zone["loop.org."] = {{record(asked_name, Type::cname, asked_name)}};
  EXPECT_EQ(lookup_host_address("www.org"), ip("45.0.0.1"));
  run("route add 46.0.0.0/8 net 44.0.0.9 2");
  run("route add 47.0.0.0/8 net 44.0.0.9 5");
  EXPECT_EQ(lookup_host_address("www.org"), ip("46.0.0.1"));
  EXPECT_EQ(lookup_host_address("loop.org"), 0u);
}

TEST_F(Resolver, OnlyTheServersAnswerToThisQueryCounts) {
  zone["h.org."] = {{address_record("44.1.1.1")}};
  // Three packets arrive before the real answer: a good one from a socket other than the server's,
  // one shorter than a header, and one whose id differs in its lowest bit. Each must be passed
  // over without a new query.
  before_answer = [](int s, const std::string& query, const socket_address& from) {
    std::string forged = response_to(query, {{address_record("6.6.6.6")}});
    sock_write_to(sock_create(Family::internet, SocketKind::datagram), bytes_of(forged), from);
    sock_write_to(s, bytes_of(forged.substr(0, 5)), from);
    forged[1] ^= 1;
    sock_write_to(s, bytes_of(forged), from);
  };
  EXPECT_EQ(lookup_host_address("h.org"), ip("44.1.1.1"));
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Resolver, SilentServersAreAskedInRoundsWithGrowingTimeouts) {
  run("domain addserver 44.0.0.8 20");
  zone["h.org."] = {{address_record("44.1.1.1")}};
  EXPECT_EQ(lookup_host_address("h.org"), ip("44.1.1.1"));
  EXPECT_EQ(dns_servers.front().address, ip("44.0.0.1"));

  run("domain dropserver 44.0.0.1");
  run("domain addserver 44.0.0.9 1");
  const uint32_t start = secclock();
  EXPECT_EQ(lookup_host_address("other.org"), 0u);
  EXPECT_NEAR(secclock() - start, (1 + 2 + 4) + (40 + 60 + 60), 2);
  EXPECT_EQ(run("domain list"),
            "Server address          srtt    mdev    timeout  queries responses timeouts\n"
            "44.0.0.9                1000       0      8000         3         0         3\n"
            "44.0.0.8               20000       0     60000         4         0         4\n");
}

TEST_F(Resolver, AnEndlessQueryEndsWithAResetOrItsLastServer) {
  run("domain dropserver 44.0.0.1");
  // Zero retries means no limit.
  run("domain retries 0");
  for (const std::string server : {"44.0.0.8", "99.0.0.1"}) {  // silent, and without a route
    run("domain addserver " + server + " 1");
    const auto ask = [] { EXPECT_EQ(lookup_host_address("h.org"), 0u); };
    // The weak pointers turn null when the process ends, which is how the test sees a lookup
    // return.
    const Weak<process_record> reset = proc_create("asker", 256, ask);
    const Weak<process_record> patient = proc_create("asker", 256, ask);
    pass_ms(300'000);
    ASSERT_TRUE(reset && patient);
    proc_alert(reset, wake::aborted);
    EXPECT_TRUE(pass_until([&] { return !reset; }, 100));
    run("domain dropserver " + server);
    // The process notices the empty server list when its current wait is over, and that can last
    // 60 seconds.
    EXPECT_TRUE(pass_until([&] { return !patient; }, 61'000));
  }
}

TEST_F(Resolver, WhereNoServerMayBeAskedExpiredRecordsServe) {
  write_file("domain.txt", "old.org. 0 IN A 44.1.1.1\n");
  {
    // While this guard lives a lookup may not wait for a server, so the record with TTL 0 is used.
    // Closing the block ends it, and the same must then hold for a station that has not started.
    const NoWait as_in_the_network_process;
    EXPECT_EQ(lookup_host_address("old.org"), ip("44.1.1.1"));
    EXPECT_EQ(lookup_host_name(ip("44.2.2.2"), false), std::nullopt);
  }
  station.started = false;
  EXPECT_EQ(lookup_host_address("old.org"), ip("44.1.1.1"));
  EXPECT_THAT(asked, IsEmpty());
}

TEST_F(Resolver, NamesOfAddresses) {
  write_file("domain.txt", "a.b.ampr.org. A 44.1.1.1\nnet.far.com. A 44.1.1.0\n");
  // Addresses are asked for with their bytes reversed, so this is 44.1.1.2.
  zone["2.1.1.44.IN-ADDR.ARPA."] = {{record(asked_name, Type::ptr, labels("p.ampr.org"))}};
  EXPECT_EQ(lookup_host_name(ip("44.1.1.2"), false), "p.ampr.org");
  // The short form stops at the first dot while there is no suffix. With one, only the suffix is
  // cut off, in either case of letters, and a name outside it stays whole.
  EXPECT_EQ(lookup_host_name(ip("44.1.1.1"), true), "a");
  run("domain suffix AMPR.org.");
  EXPECT_EQ(lookup_host_name(ip("44.1.1.1"), true), "a.b");
  EXPECT_EQ(lookup_host_name(ip("44.1.1.0"), true), "net.far.com");
  run("domain subnet off");
  EXPECT_EQ(lookup_host_name(ip("44.1.1.0"), true), std::nullopt);
}

TEST_F(Resolver, MailExchangersAndMailboxes) {
  run("domain suffix org.");
  // A line that begins with a space belongs to the name above it.
  std::string file =
      "h MX 30 m3\n MX 10 m1\n MX 5 nowhere\n MX 10 m2\n MX 40 m4\n MX 60 m6\n MX 50 m5\n MX 70 m7\n"
      "*.org. MX 1 m7\nh A 44.1.1.9\nlist MG ann.h\n CNAME h\n MR bob.far.com.\n";
  for (int n = 1; n <= 7; ++n) file += strprintf("m%d A 0.0.0.%d\n", n, n);
  write_file("domain.txt", file);

  // Host mN has the address N. In order of preference "nowhere" drops out for want of an address,
  // m4 because its address is the one passed in, and m7 because five are already found.
  EXPECT_THAT(lookup_mail_exchangers("h", 4), ElementsAre(1, 2, 3, 5, 6));
  EXPECT_EQ(lookup_mail_host("44.1.1.9"), 2u);
  EXPECT_EQ(lookup_mail_host("x.y.org"), 7u);
  EXPECT_EQ(lookup_mail_host("x.y.com."), 0u);
  EXPECT_THAT(lookup_mailbox_records("list"), ElementsAre("ann.h.org.", "bob.far.com."));
}

TEST_F(Resolver, ASearchAgesRecordsAndReadsOneBlock) {
  write_file("domain.txt", "x. A 9.9.9.9\nh. 600 A 1.1.1.1\n\tA 2.2.2.2\ny. A 9.9.9.9\nh. A 3.3.3.3\n");
  pc::use_manual_clock(pc::file_info("domain.txt")->modified + 100);
  lookup_host_address("h");
  EXPECT_EQ(run("domain cache list"), "h.\t500\tIN\tA\t1.1.1.1\nh.\tIN\tA\t2.2.2.2\n");
  run("domain cache size 1");
  // A size of 0 does not empty the cache; one record remains.
  run("domain cache size 0");
  EXPECT_EQ(run("domain cache list"), "h.\t500\tIN\tA\t1.1.1.1\n");
}

TEST_F(Resolver, ARewriteKeepsWhatTheFileMeans) {
  run("domain suffix org.");
  // Comments, blank lines and the unknown type vanish, and bracketed lines are joined. Names are
  // completed from the origin in force, "o" itself from the suffix, and lines without a name take
  // the one above. The old "new.org." record gives way to the new answer, and the last line counts
  // without a line end.
  write_file("domain.txt",
             "# a comment\n\n"
             "plain a 1.1.1.1 ; another\n"
             "$ORIGIN o\n"
             "@ in SOA ns.o. op.o. (1 2\n ; inside\n\n 3 4 4294967295 )\n"
             "h 0 <3> HINFO pc dos\n"
             "\tIN {99} any  thing\n"
             " WKS 1.1.1.1 tcp\n"
             "www CNAME h\n"
             "junk NONSENSE 1\n"
             "new.org. 0 A 8.8.8.8\n"
             "$origin .\n"
             "top MX 5 h");
  const std::string expected =
      "plain.org.\tIN\tA\t1.1.1.1\r\n"
      "$ORIGIN o\r\n"
      "o.org.\tIN\tSOA\tns.o.\top.o.\t1\t2\t3\t4\t4294967295\r\n"
      "h.o.org.\t0\t<3>\tHINFO\tpc\tdos\r\n"
      "h.o.org.\tIN\t{99}\tany  thing\r\n"
      "h.o.org.\tIN\tWKS\t1.1.1.1 tcp\r\n"
      "www.o.org.\tIN\tCNAME\th.o.org.\r\n"
      "$origin .\r\n"
      "top.\tIN\tMX\t5\th\r\n";
  EXPECT_EQ(rewritten(), expected);

  write_file("domain.txt", expected + "gone. 0 A 1.1.1.1\n");
  // Empties the cache; otherwise "new.org" would be answered from it and no new record would cause
  // a rewrite.
  run("domain cache dump");
  run("domain cache clean on");
  std::string cleaned = expected;
  // Only records with TTL 0 go; the next line has the same name but no TTL, and stays.
  cleaned.erase(cleaned.find("h.o.org.\t0"), "h.o.org.\t0\t<3>\tHINFO\tpc\tdos\r\n"s.size());
  EXPECT_EQ(rewritten(), cleaned);
}

TEST_F(Resolver, ARecordWhoseTimeRunsOutInTheRewriteIsKeptUnlessCleaned) {
  for (const bool clean : {false, true}) {
    write_file("domain.txt", "new.org. 100 A 8.8.8.8\n");
    const auto written = std::filesystem::path(drive()) / "domain.txt";
    // Makes the file 200 seconds old, so the TTL of 100 has run out. It is written as 0 rather
    // than below zero, and dropped when cleaning is on.
    std::filesystem::last_write_time(written,
                                     std::filesystem::last_write_time(written) - std::chrono::seconds(200));
    run("domain cache dump");
    run(clean ? "domain cache clean on" : "domain cache clean off");
    EXPECT_EQ(rewritten(), clean ? "" : "new.org.\t0\tIN\tA\t8.8.8.8\r\n") << clean;
  }
}

TEST_F(Resolver, TheFileIsWrittenSomeTimeAfterTheLastAnswerAndAgainLater) {
  paths.Dfile = "/hosts.tmp";
  for (const char* name : {"a.org.", "b.org.", "c.org."}) zone[name] = {{address_record("44.1.1.1")}};
  lookup_host_address("a.org");
  pass_ms(200'000);
  lookup_host_address("b.org");
  // 495 seconds after the first answer but 295 after the second: each answer starts the wait of
  // about 300 seconds afresh.
  pass_ms(295'000);
  EXPECT_FALSE(file_exists("hosts.tmp"));
  pass_ms(10'000);
  // The newest record comes first. At about 305 and 505 seconds old, the two have some 695 and 495
  // of their 1000 seconds left.
  EXPECT_THAT(read_file("hosts.tmp"),
              testing::MatchesRegex("b.org.\t[67]..\tIN\tA\t44.1.1.1\r\na.org.\t[45]..\tIN.*"));

  lookup_host_address("c.org");
  station.shutting_down = true;
  // At shutdown the pending record is written at once, without time passing.
  dfile_hurry_update();
  settle();
  EXPECT_EQ(split_words(read_file("hosts.tmp"), "\r\n").size(), 3u);
}

TEST_F(Resolver, AFailedRewriteLosesNothing) {
  const std::string good = "a. A 1.1.1.1\n";
  // A line that is too long and a bracket that is never closed both make the rewrite give up, and
  // the old file must stay as it was, byte for byte.
  for (const std::string& damage :
       {"b. TXT " + std::string(dfile_longest_line, 'x') + '\n', "b. TXT ( x\n"s}) {
    write_file("domain.txt", damage + good);
    run("domain cache dump");
    rewritten();
    EXPECT_EQ(read_file("domain.txt"), damage + good);
    EXPECT_THAT(take_output(), HasSubstr("can't rewrite"));
  }

  write_file("domain.txt", good);
  pc::fail_writes_after(10);
  lookup_host_address("other.org");
  settle();
  EXPECT_EQ(read_file("domain.txt"), good);
  EXPECT_FALSE(file_exists("domain.tmp"));

  pc::fail_writes_after(std::nullopt);
  // This name is denied and adds no record; the lookup only sets off another try, which must still
  // hold the "new.org." left over from the failed ones.
  lookup_host_address("other.org");
  settle();
  EXPECT_EQ(read_file("domain.txt"), "new.org.\tIN\tA\t44.9.9.9\r\na.\tIN\tA\t1.1.1.1\r\n");
}

TEST_F(Resolver, LinesOfWhiteSpaceOrOfTooFewFieldsAreReadPast) {
  const std::string blanks = std::string(150, ' ') + std::string(150, '\t');
  for (const std::string& line :
       {"\r" + blanks + "\n", blanks + "\n", "\r\r\n"s, "\r" + blanks + "x\n", "lonely" + blanks + "\n",
        "c. MX 10\n"s, "c. SOA ns.\n"s, "c. HINFO\n"s, "c. A\n"s}) {
    write_file("domain.txt", "a. A 1.1.1.1\n" + line + "b. A 2.2.2.2\n");
    run("domain cache dump");
    // "b." stands after the odd line, so it is found only if the reader gets past that line.
    EXPECT_EQ(lookup_host_address("b."), ip("2.2.2.2")) << line;
    // And a rewrite keeps the records on either side.
    const std::string rest = rewritten();
    EXPECT_THAT(rest, HasSubstr("a.\tIN\tA\t1.1.1.1\r\n")) << line;
    EXPECT_THAT(rest, HasSubstr("b.\tIN\tA\t2.2.2.2\r\n")) << line;
  }
}

TEST_F(Resolver, AServerCannotPlantOrHideLines) {
  const std::string label(63, 'x');
  const std::string long_name = labels(label + '.' + label + '.' + label + '.' + label);
  // Written out as they are, these would start a line, open a bracket, begin a comment or split a
  // field. The others are a type without a text form and a name of 4 * 64 + 1 = 257 bytes.
  zone["evil.org."] = {
      {record(labels("x\nbank"), Type::a, be32(1)), record(asked_name, Type::txt, "("),
       record(asked_name, Type::mx, be16(1) + labels("a;b")), record(asked_name, Type::ns, labels("a b")),
       record(asked_name, Type{28}, "0123456789abcdef"), record(long_name, Type::ns, long_name)}};
  run("domain cache wait 0");
  lookup_host_address("evil.org");
  settle();
  // The file must exist, which shows that a rewrite took place and left every record out.
  ASSERT_TRUE(file_exists("domain.txt"));
  EXPECT_EQ(read_file("domain.txt"), "");
}

}  // namespace
}  // namespace zorv
