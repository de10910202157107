/*
 * Drives the resolver, the `domain` commands and the name server of a simulated node from the
 * network side. A test starts a lookup or a command, takes the query out of `sent()` and sends a
 * forged reply to the port that the query came from; then it checks results, counters, the host
 * cache and /domain.txt. Lookups wait in processes, so `settle` has to run before their datagrams
 * can be seen, and `sent()` has to be emptied between steps because `query_sent` expects exactly
 * one datagram.
 */
#include <gtest/gtest.h>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/dns/commands.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/dns/server.h"
#include "mirt/net/dns/store.h"
#include "mirt/net/udp/udp.h"
#include "mirt/net/udp/udp_header.h"
#include "mirt/servers.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

/// The node on "a", with a name server on the host there.
class ResolverTest : public RouterTest {
 protected:
  ResolverTest() {
    host_cache_init();
    // The first record is the node's own address, which the server tests ask for; the second is of
    // a type that the server does not answer.
    write_file("/domain.txt",
               "own.example.org.\tIN\tA\t10.1.0.1\nown.example.org.\tIN\tMINFO\ta.org.\tb.org.\n");
  }

  // The new server goes to the front, so the one added last is asked first. The reference stays
  // good as long as `dns_servers` holds the server.
  static dns_server& add_server(uint32_t address, uint32_t timeout_ms = 2000) {
    auto server = std::make_shared<dns_server>();
    server->address = address;
    server->timeout = server->srtt = timeout_ms;
    dns_servers.insert(dns_servers.begin(), server);
    no_server_configured = false;
    return *server;
  }

  /// A datagram from `from_port` of the host to a port of the node.
  Datagram udp_to_node(uint16_t from_port, uint16_t port, const Data& payload, uint32_t from = 0) const {
    if (from == 0) from = host_a;
    Packet packet = buf_from_data(payload);
    const auto length = static_cast<uint16_t>(payload.size() + udp_header_length);
    // The checksum covers the addresses too, so those given here must be the ones of the IP header
    // below.
    encode_udp_header({from_port, port, length, 0}, packet, {from, own_a, ip_protocol::udp, length});
    return {{.id = 9, .ttl = 64, .protocol = ip_protocol::udp, .source = from, .dest = own_a},
            buf_to_data(packet)};
  }

  std::pair<int, std::string> run(std::string_view line) {
    // Drops what earlier steps printed, so the text returned belongs to this command. A command
    // that waits for a reply prints its result later, and the test has to take that itself.
    take_output();
    const int result = domain_command(split_command_line(line).value());
    settle();
    return {result, take_output()};
  }

  static uint16_t source_port(const Sent& sent) { return get_be16(&sent.datagram.data[0]); }
  static uint16_t dest_port(const Sent& sent) { return get_be16(&sent.datagram.data[2]); }
  static Data payload(const Sent& sent) { return {sent.datagram.data.begin() + 8, sent.datagram.data.end()}; }

  static Data encode(const dns_message& message) {
    std::array<uint8_t, dns_message_size> buffer{};
    const size_t length = domain_encode_message(message, buffer);
    return {buffer.begin(), buffer.begin() + static_cast<long>(length)};
  }

  // The ttl of 600 does not reach the node, as `encode` writes 3600 for it. A `data_length` of 4
  // is true of an address; for a cname it only says that there is data.
  static resource_record answer(const char* name, uint16_t type) {
    resource_record r;
    r.name = name;
    r.type = type;
    r.rclass = class_in;
    r.ttl = 600;
    r.data_length = 4;
    return r;
  }

  /// Runs the lookup as a process of its own; the result comes once it is done.
  struct Lookup {
    // Also 0 after a lookup that failed, so `done` has to be checked first.
    uint32_t address = 0;
    bool done = false;
  };
  std::shared_ptr<Lookup> start_lookup(std::string name) {
    auto lookup = std::make_shared<Lookup>();
    // The process can outlive this call, so it holds the result by a shared pointer and the name
    // by copy.
    proc_create("lookup", 1024, [lookup, name] {
      lookup->address = lookup_host_address(name);
      lookup->done = true;
    });
    settle();
    return lookup;
  }

  /// The query that the node sent, after checking where it went.
  dns_message query_sent(const std::vector<Sent>& out, uint32_t to) {
    // A function that returns a value cannot use ASSERT. When nothing was sent, the empty message
    // lets the caller's own checks fail instead of reading `out[0]`.
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return {};
    EXPECT_EQ(out[0].datagram.ip.dest, to);
    EXPECT_EQ(dest_port(out[0]), 53);
    return decode_dns_message(payload(out[0])).value_or(dns_message{});
  }
};

TEST_F(ResolverTest, AServersAnswerIsFollowedStoredAndCached) {
  auto& server = add_server(host_a);
  auto lookup = start_lookup("far.net");
  auto out = std::exchange(sent(), {});
  const dns_message query = query_sent(out, host_a);
  ASSERT_EQ(query.questions.size(), 1u);
  EXPECT_EQ(query.questions[0].name, "far.net.");
  EXPECT_EQ(query.questions[0].type, dns_type::a);
  EXPECT_TRUE(query.rd);

  dns_message reply = query;
  reply.qr = 1;
  auto cname = answer("far.net.", dns_type::cname);
  cname.text = "real.net.";
  auto address = answer("real.net.", dns_type::a);
  address.address = ip_of("44.9.9.9");
  reply.answers = {cname, address};
  // A stray datagram, a short one and one with another id are not the reply.
  receive(a, udp_to_node(53, source_port(out[0]), counting(11)));
  auto other = reply;
  other.id ^= 1;
  receive(a, udp_to_node(53, source_port(out[0]), encode(other)));
  EXPECT_FALSE(lookup->done);
  // The source port 5353 differs from the 53 that was asked, and the reply still counts; the two
  // before it failed on length and id.
  receive(a, udp_to_node(5353, source_port(out[0]), encode(reply)));
  ASSERT_TRUE(lookup->done);
  EXPECT_EQ(lookup->address, ip_of("44.9.9.9"));
  EXPECT_EQ(server.queries, 1u);
  EXPECT_EQ(server.responses, 1u);
  // It answered within the second: srtt 1750, mdev 500.
  EXPECT_EQ(server.timeout, 3750u);

  std::string zone = read_file("/domain.txt");
  std::erase(zone, '\r');
  EXPECT_NE(zone.find("far.net.\t3600\tIN\tCNAME\treal.net.\nreal.net.\t3600\tIN\tA\t44.9.9.9\n"), zone.npos)
      << zone;
  // The cache has it by its short name; the zone file by its whole.
  EXPECT_EQ(lookup_host_address("real"), ip_of("44.9.9.9"));
  EXPECT_EQ(dns_query("far.net", dns_type::a, dns_flag::ra).records.at(0).address, ip_of("44.9.9.9"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(ResolverTest, EachServerIsWaitedForAndAFailureIsNotCached) {
  domain_retries = 1;
  auto& first = add_server(host_a, 3000);
  auto& second = add_server(ip_of("10.1.0.8"), 2000);
  auto lookup = start_lookup("far.net");
  EXPECT_EQ(query_sent(std::exchange(sent(), {}), ip_of("10.1.0.8")).questions.size(), 1u);
  pass_ms(1900);
  EXPECT_TRUE(sent().empty());
  pass_ms(200);
  EXPECT_EQ(query_sent(std::exchange(sent(), {}), host_a).questions.size(), 1u);
  // The query to the first server left at about 2000 ms and may wait 3000. The clock now goes from
  // 2100 to 4800, and the next step takes it past 5000.
  pass_ms(2700);
  EXPECT_FALSE(lookup->done);
  pass_ms(500);
  ASSERT_TRUE(lookup->done);
  EXPECT_EQ(lookup->address, 0u);
  // One time-out adds 5000 to each wait: 2000 to 7000 here, 3000 to 8000 below.
  EXPECT_EQ(second.timeout, 7000u);
  EXPECT_EQ(first.timeout, 8000u);
  EXPECT_EQ(first.timeouts + second.timeouts, 2u);
  EXPECT_EQ(host_cache_find("far.net", true), -1);

  // A name error is: it goes to the cache, and to the zone file when the server speaks for the zone.
  lookup = start_lookup("far.net");
  auto out = std::exchange(sent(), {});
  dns_message reply = query_sent(out, ip_of("10.1.0.8"));
  reply.qr = reply.aa = 1;
  reply.rcode = dns_rcode::name_error;
  receive(a, udp_to_node(53, source_port(out[0]), encode(reply)));
  EXPECT_FALSE(lookup->done);
  receive(a, udp_to_node(53, source_port(out[0]), encode(reply), ip_of("10.1.0.8")));
  ASSERT_TRUE(lookup->done);
  EXPECT_EQ(run("domain cache list").second,
            "Status   Address            Name\n"
            "Invalid  0.0.0.0            far.net\n");
  std::string zone = read_file("/domain.txt");
  std::erase(zone, '\r');
  // A negative record ends after its type. The reply brought no record to take a ttl from, so the
  // 500 is the node's own.
  EXPECT_NE(zone.find("far.net.\t500\tIN\tA\n"), zone.npos) << zone;
}

TEST_F(ResolverTest, TimeOutsLengthenTheWaitUpToAMinuteBeyondTheSetting) {
  domain_timeout = 2;
  auto& server = add_server(host_a, 2000);
  for (int i = 0; i < 15; ++i) {
    // The failure is not cached, so the same name sends a new query in each round.
    auto lookup = start_lookup("far.net");
    ASSERT_TRUE(pass_until([&] { return lookup->done; }, 70'000));
  }
  EXPECT_EQ(server.queries, 15u);
  EXPECT_EQ(server.timeouts, 15u);
  // The 2 s set above plus 60 s, where the growth stops.
  EXPECT_EQ(server.timeout, 62'000u);
}

TEST_F(ResolverTest, AQueryThatCannotGoOutCountsNothingAgainstTheServer) {
  auto& server = add_server(host_a, 3000);
  std::vector<Socket> all;
  // Takes every socket that the node will give, so that none is left for the lookup. `all` keeps
  // them until the test ends; were they released sooner, the query could go out.
  for (int made; (made = sock_create(sock_family::local, sock_kind::stream)) != -1;)
    all.push_back(Socket::adopt(made));
  auto lookup = start_lookup("far.net");
  ASSERT_TRUE(lookup->done);
  EXPECT_EQ(lookup->address, 0u);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(server.queries, 0u);
  EXPECT_EQ(server.timeouts, 0u);
  EXPECT_EQ(server.timeout, 3000u);
  // Nor is the name taken for one that has no address.
  EXPECT_EQ(host_cache_find("far.net", true), -1);
}

TEST_F(ResolverTest, MalformedRepliesStoreNothing) {
  add_server(host_a);
  const std::string zone = read_file("/domain.txt");
  const Data broken[] = {
      // An answer whose name points at itself.
      {0, 0, 0x85, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4},
      // Counts far beyond the bytes, and an answer that runs past the end.
      {0,   0, 0x85, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1,
       'x', 0, 0,    1,    0,    1,    0,    0,    0,    1,    0,    200},
      // A label of 64, and a name's text that would be too long.
      {0, 0, 0x85, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 64, 'x', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4},
  };
  for (const auto& bytes : broken) {
    auto lookup = start_lookup("far.net");
    auto out = std::exchange(sent(), {});
    const dns_message query = query_sent(out, host_a);
    Data reply = bytes;
    // The first two bytes of each reply are left 0 for the id. Without the right one the reply
    // would be passed over as a stray, and its broken records would not be tested.
    put_be16(reply.data(), query.id);
    receive(a, udp_to_node(53, source_port(out[0]), reply));
    ASSERT_TRUE(lookup->done);
    EXPECT_EQ(lookup->address, 0u);
  }
  // Nor does `domain nslookup`: this authoritative reply would say that far.net has no address, had
  // its answer not been cut off.
  const Data cut = {0,   0,   0x85, 0x80, 0, 1, 0, 1, 0, 0,   0,   0,   3, 'f', 'a', 'r', 3,
                    'n', 'e', 't',  0,    0, 1, 0, 1, 3, 'f', 'a', 'r', 3, 'n', 'e', 't'};
  EXPECT_EQ(run("domain nslookup 10.1.0.9 A far.net").first, 0);
  auto out = std::exchange(sent(), {});
  Data reply = cut;
  put_be16(reply.data(), query_sent(out, host_a).id);
  receive(a, udp_to_node(53, source_port(out[0]), reply));
  settle();
  EXPECT_EQ(take_output(), "NS lookup: host added\n");
  EXPECT_EQ(read_file("/domain.txt"), zone);
  EXPECT_EQ(host_cache_find("far.net", true), -1);
}

TEST_F(ResolverTest, ZoneinitWritesWhatTheServerSendsToItsFile) {
  write_file("/zone.new", "old\tIN\tA\t1.1.1.1\n");
  domain_timeout = 2;
  EXPECT_EQ(run("domain zoneinit 10.1.0.9 example.org /zone.new").first, 0);
  // Set while the exchange runs, so its clearing tells below that the file is done.
  EXPECT_TRUE(memory_mode);
  auto out = std::exchange(sent(), {});
  const dns_message request = query_sent(out, host_a);
  EXPECT_EQ(request.opcode, zone_request_opcode);
  ASSERT_EQ(request.questions.size(), 1u);
  EXPECT_EQ(request.questions[0].name, "example.org.");
  EXPECT_EQ(request.questions[0].type, dns_type::any);

  dns_message reply = request;
  reply.qr = 1;
  for (const char* name : {"a.example.org.", "b.example.org."}) {
    auto address = answer(name, dns_type::a);
    address.address = ip_of("44.0.0.1");
    reply.answers = {address};
    // Two datagrams answer the one request, and neither marks the last. The exchange ends only as
    // time passes without more.
    receive(a, udp_to_node(53, source_port(out[0]), encode(reply)));
  }
  // The old file stays until the exchange is over.
  EXPECT_EQ(read_file("/zone.new"), "old\tIN\tA\t1.1.1.1\n");
  EXPECT_TRUE(pass_until([] { return !memory_mode; }, 10000));
  std::string zone = read_file("/zone.new");
  std::erase(zone, '\r');
  EXPECT_EQ(zone, "a.example.org.\t3600\tIN\tA\t44.0.0.1\nb.example.org.\t3600\tIN\tA\t44.0.0.1\n");
}

TEST_F(ResolverTest, ZoneinitTakesAnAddressInSquareBrackets) {
  domain_timeout = 2;
  EXPECT_EQ(run("domain zoneinit [10.1.0.9] example.org /zone.new"), std::pair(0, std::string()));
  EXPECT_EQ(query_sent(std::exchange(sent(), {}), host_a).opcode, zone_request_opcode);
  // Waits for the exchange to end, so that neither its process nor `memory_mode` reaches into the
  // next test.
  EXPECT_TRUE(pass_until([] { return !memory_mode; }, 10000));
}

class DomainServerTest : public ResolverTest {
 protected:
  DomainServerTest() {
    start_command(std::vector<std::string>{"start", "domain"});
    settle();
  }

  /// The response to a query from the host, or nothing.
  std::optional<dns_message> ask(const Data& query) {
    // The response may go out while the datagram is received or later from a process, so both lots
    // are joined. Exactly one datagram may come of it; a query sent on to another server would
    // fail the check.
    auto out = receive(a, udp_to_node(4000, 53, query));
    settle();
    auto more = std::exchange(sent(), {});
    out.insert(out.end(), more.begin(), more.end());
    if (out.empty()) return std::nullopt;
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(dest_port(out[0]), 4000);
    return decode_dns_message(payload(out[0]));
  }
  std::optional<dns_message> ask(const char* name, uint16_t type) {
    auto query = domain_build_query(false, 0, dns_flag::rd, 0, name, class_in, type);
    query.id = 77;
    return ask(encode(query));
  }
};

TEST_F(DomainServerTest, AnswersFromTheNodesRecords) {
  ASSERT_NE(domain_server.socket, -1);
  const auto own = ask("own.example.org.", dns_type::a);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->id, 77);
  EXPECT_TRUE(own->qr && own->aa && own->rd);
  EXPECT_EQ(own->rcode, 0);
  ASSERT_EQ(own->answers.size(), 1u);
  EXPECT_EQ(own->answers[0].address, own_a);

  const auto minfo = ask("own.example.org.", dns_type::minfo);
  ASSERT_TRUE(minfo);
  // The zone file holds this very record, so it is the type that is declined, not the name.
  EXPECT_EQ(minfo->rcode, dns_rcode::not_implemented);
  const auto unknown = ask("none.example.org.", dns_type::a);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->rcode, dns_rcode::name_error);
  ASSERT_EQ(unknown->answers.size(), 1u);
  EXPECT_EQ(unknown->answers[0].address, 0u);

  // With a server that nobody could ask, the node does not know that the name has none.
  add_server(host_b);
  // The flag keeps the node from asking host_b. It is cleared before the ASSERT below, which on
  // failure would leave the test at once with the flag still set.
  start_up_flag = true;
  const auto failed = ask("none.example.org.", dns_type::a);
  start_up_flag = false;
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rcode, dns_rcode::server_failure);
  EXPECT_TRUE(failed->answers.empty());
  EXPECT_TRUE(failed->ra);
  EXPECT_FALSE(failed->aa);
}

TEST_F(DomainServerTest, ANameThatTheNodeHoldsIsNoErrorForTypesThatItLacks) {
  // The node has records for this name, only not of these types, so the answer is empty but no
  // error. A name error would tell the asker that the name does not exist at all.
  for (const uint16_t type : {dns_type::mx, dns_type::txt}) {
    const auto reply = ask("own.example.org.", type);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode, dns_rcode::no_error) << type;
    EXPECT_TRUE(reply->answers.empty());
  }
  const auto unknown = ask("none.example.org.", dns_type::mx);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->rcode, dns_rcode::name_error);
  EXPECT_TRUE(unknown->answers.empty());
}

TEST_F(DomainServerTest, WhileMemoryIsScarceAQueryIsDroppedWithoutAProcess) {
  const size_t processes = proc_list().size();
  {
    // Memory is scarce until this block ends. The same query is answered right after it, so the
    // shortage was the cause and not the query.
    const ScarceMemory scarce;
    EXPECT_FALSE(ask("own.example.org.", dns_type::a));
    EXPECT_EQ(proc_list().size(), processes);
  }
  EXPECT_TRUE(ask("own.example.org.", dns_type::a));
}

TEST_F(DomainServerTest, MalformedQueriesGoUnanswered) {
  // In order: half a header; a name that points at itself; 65535 questions with a label of 70; a
  // message with qr set, which is a response; and 0x71, which is opcode 14. The last two are well
  // formed but are no queries that the server takes.
  const Data broken[] = {
      {0, 1, 1, 0, 0, 1},
      {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1},
      {0, 1, 1, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 70, 'x', 0, 0, 1, 0, 1},
      {0, 1, 0x81, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
      {0, 1, 0x71, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
  };
  for (const auto& query : broken) EXPECT_FALSE(ask(query));
  EXPECT_TRUE(ask("own.example.org.", dns_type::a));

  stop_command(std::vector<std::string>{"stop", "domain"});
  settle();
  EXPECT_EQ(domain_server.socket, -1);
  // Neither the server's socket nor the queries before may leave an entry behind.
  EXPECT_EQ(ucb_list, nullptr);
}

}  // namespace
}  // namespace mirt
