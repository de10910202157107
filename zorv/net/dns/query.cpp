/*
 * Answers questions from the cache, then from the domain file and last from the name servers. A
 * server's response is not handed to the caller directly: it is learned into the cache, and the
 * answer is then taken from there. The server list is shared by all queries and can change during
 * a wait, so the code holds weak references across waits and tests them before use. Each outcome
 * adjusts that server's timeout, and a response also moves it to the front for the next query.
 */
#include "zorv/net/dns/query.h"

#include <algorithm>
#include <cerrno>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/hooks.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/cache.h"
#include "zorv/net/dns/domain_file.h"
#include "zorv/net/dns/file_update.h"
#include "zorv/net/dns/message.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/smoothing.h"

namespace zorv {
namespace {

// The floor for a wait, which matters for a server whose timeout is still 0.
constexpr uint32_t shortest_wait_ms = 100;
constexpr int32_t default_negative_ttl = 600;

// Either the message is set and the error is 0, or there is no message and the error tells why.
struct Reply {
  std::optional<dns_message> message;
  int length = -1;
  int error = 0;
};

/// Passes over whatever is not that server's response to that query.
Reply receive_reply(int s, uint32_t server, uint16_t id) {
  // Waiting goes on after a stray datagram, for instance a late response to an earlier id. The
  // caller's alarm is not renewed here, so strays do not extend the wait.
  for (;;) {
    Packet datagram;
    socket_address from;
    const int length = sock_recv_buffer(s, datagram, &from);
    if (length < 0) return {.error = errno};
    if (from.address != server || from.port != dns_port) continue;
    auto message = decode_dns_message(buf_to_data(datagram));
    if (message && message->id == id) return {std::move(message), length};
  }
}

Reply exchange(uint32_t server, uint32_t wait_ms, const resource_record& question) {
  const Socket s = sock_create(Family::internet, SocketKind::datagram);
  // The id is the clock, so the response tells its own round trip.
  const auto id = static_cast<uint16_t>(msclock());
  if (sock_write_to(s, build_dns_query(id, question), internet_address(server, dns_port)) < 0) {
    // Saved first, since the sleep may change errno.
    const int error = errno;
    // With no limit to the rounds, a send that always fails at once would keep the processor for ever.
    const bool aborted = dns_settings.retries <= 0 && proc_sleep_ms(wait_ms) < 0;
    return {.error = aborted ? wake::aborted : error};
  }
  // The alarm needs a name to live until the receive loop is done; an unnamed one would be
  // destroyed at the end of this statement.
  const Alarm limit(wait_ms);
  return receive_reply(s, server, id);
}

Reply ask_server(dns_server& server, const resource_record& question) {
  ++server.queries;
  if (dns_settings.trace) {
    kernel_warn(strprintf("dns_query: querying server %s for %s",
                          format_dotted_address(server.address).c_str(), question.name.c_str()));
  }
  // The server may be dropped during this call, so the reference must not be used after it. The
  // timeout is read before the wait starts.
  Reply reply = exchange(server.address, std::max(server.timeout, shortest_wait_ms), question);
  if (dns_settings.trace) {
    kernel_warn(strprintf("dns_query: received message length %d, errno %d", reply.length, reply.error));
  }
  return reply;
}

void note_timeout(dns_server& server) {
  ++server.timeouts;
  // Doubles the timeout up to the configured maximum: with maxwait at 60, 20000 becomes 40000 and
  // then 60000. The arithmetic is in 64 bits so that neither product can overflow before the limit
  // is applied.
  server.timeout = static_cast<uint32_t>(
      std::min<uint64_t>({uint64_t{server.timeout} * 2, uint64_t{dns_settings.maxwait} * 1000, UINT32_MAX}));
}

void note_response(dns_server& server, uint16_t rtt) {
  ++server.responses;
  smooth_round_trip(server.srtt, server.mdev, rtt);
  // With a smoothed round trip of 200 ms and a deviation of 50 ms, the next wait is 400 ms.
  server.timeout = server.srtt + 4 * server.mdev;

  const auto place = std::find_if(dns_servers.begin(), dns_servers.end(),
                                  [&](const auto& other) { return &other == &server; });
  // Splicing relinks the node without copying it, so references to the server, the caller's among
  // them, stay valid.
  dns_servers.splice(dns_servers.begin(), dns_servers, place);
}

/// The operator can drop a server, and another query can move one, while this one waits.
std::vector<Weak<dns_server>> server_snapshot() {
  std::vector<Weak<dns_server>> servers;
  for (dns_server& server : dns_servers) servers.emplace_back(&server);
  return servers;
}

std::optional<dns_message> ask_servers(const resource_record& question) {
  // With retries at 2 there are three rounds, 0 to 2. The list is tested again before each round
  // because the last server may have been dropped meanwhile.
  for (int round = 0; !dns_servers.empty() && (dns_settings.retries <= 0 || round <= dns_settings.retries);
       ++round) {
    for (const Weak<dns_server>& server : server_snapshot()) {
      if (!server) continue;
      Reply reply = ask_server(*server, question);
      // An abort gives up the whole query. Any other error, a failed send included, counts as a
      // timeout and leads on to the next server.
      if (reply.error == wake::aborted) return std::nullopt;
      // The first matching message ends the search whatever its rcode.
      if (reply.message) {
        const auto rtt = static_cast<uint16_t>(msclock() - reply.message->id);
        if (server) note_response(*server, rtt);
        if (dns_settings.trace) kernel_warn(std::string(trim(dns_show_message(*reply.message, rtt))));
        return std::move(reply.message);
      }
      if (server) note_timeout(*server);
    }
  }
  return std::nullopt;
}

const resource_record* find_type(const RecordList& records, RecordType type) {
  const auto found =
      std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.type == type; });
  return found == records.end() ? nullptr : &*found;
}

/// The questions to which the response says, with authority, that there is no answer.
RecordList negative_answers(const dns_message& response) {
  // Without the authority bit an empty response proves nothing, so it leaves no negative records.
  const bool denied = response.aa && (response.rcode == rcode_no_such_name || response.ancount == 0);
  if (!denied || find_type(response.questions, RecordType::any)) return {};

  const resource_record* zone = find_type(response.authority, RecordType::soa);
  // Decoded questions have no data, which is just what marks a record as negative; they only need
  // a time to live, from the zone's SOA record or else 600 seconds.
  RecordList negative = response.questions;
  for (resource_record& record : negative) record.ttl = zone ? zone->ttl : default_negative_ttl;
  return negative;
}

void learn(const dns_message& response) {
  cache_add(response.additional);
  cache_add(response.authority);
  cache_add(response.answers);
  cache_add(negative_answers(response));
  dfile_schedule_update();
}

// One expired record is enough to have the servers asked again. A negative record that has not
// expired counts as live, so a name known not to exist causes no new query.
bool is_live_answer(const RecordList& records) {
  return !records.empty() &&
         std::none_of(records.begin(), records.end(), [](const auto& r) { return r.expired(); });
}

bool may_ask_servers() { return !dns_servers.empty() && station.started && proc_may_block(); }

}  // namespace

RecordList dns_known_records(const RecordList& questions) {
  RecordList known = cache_take_matches(questions);
  if (known.empty()) known = dfile_search(questions);
  cache_add(known);
  return known;
}

// The list must not be empty, as its first question is the one sent. Without leave to ask servers,
// expired records that have data are still returned; after a failed query they are not.
RecordList dns_query(const RecordList& questions) {
  RecordList answer = dns_known_records(questions);
  if (!is_live_answer(answer) && may_ask_servers()) {
    if (!is_valid_dns_name(questions.front().name)) return {};
    const auto response = ask_servers(questions.front());
    if (!response) return {};
    learn(*response);
    answer = cache_take_matches(questions);
    cache_add(answer);
  }
  // Negative records go only now, since they had to count as an answer above. The caller sees an
  // empty list both for a denied name and for one nobody answered.
  std::erase_if(answer, [](const auto& record) { return !record.has_data(); });
  return answer;
}

}  // namespace zorv
