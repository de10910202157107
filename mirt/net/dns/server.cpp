#include "mirt/net/dns/server.h"

#include <algorithm>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"

namespace mirt {

server_listener domain_server;

namespace {

constexpr uint16_t domain_port = 53;
constexpr int query_stack = 1024;
constexpr uint32_t name_error_ttl = 500;

bool is_answered_type(uint16_t type) {
  switch (type) {
    case dns_type::a:
    case dns_type::ns:
    case dns_type::cname:
    case dns_type::soa:
    case dns_type::mb:
    case dns_type::mg:
    case dns_type::mr:
    case dns_type::ptr:
    case dns_type::hinfo:
    case dns_type::mx:
    case dns_type::txt:
    case dns_type::any: return true;
    default: return false;
  }
}

/// Whether the node's own records hold anything for the name. May wait.
bool holds_name(const std::string& name) {
  const auto held = domain_local_lookup(name, dns_type::any);
  return std::any_of(held.begin(), held.end(),
                     [](const resource_record& record) { return record.data_length != 0; });
}

/// What one question gets: the response's rcode and its answer records.
struct question_answer {
  uint8_t rcode = dns_rcode::no_error;
  std::vector<resource_record> records;
};

/// A name that does not exist; a question of type A is answered all the same, with 0.0.0.0.
question_answer name_error_answer(const domain_question& question) {
  question_answer answer{dns_rcode::name_error, {}};
  if (question.type != dns_type::a) return answer;
  resource_record none;
  none.name = question.name;
  none.type = question.type;
  none.rclass = question.qclass;
  none.ttl = name_error_ttl;
  none.data_length = 4;
  answer.records.push_back(std::move(none));
  return answer;
}

/// The node's own records first, then its name servers. May wait.
question_answer answer_question(const domain_question& question) {
  if (!is_answered_type(question.type)) return {dns_rcode::not_implemented, {}};
  auto result = dns_query(question.name, question.type, dns_flag::ra);
  if (result.outcome == query_outcome::found) return {dns_rcode::no_error, std::move(result.records)};
  if (result.outcome != query_outcome::no_such_name && result.outcome != query_outcome::no_server)
    return {dns_rcode::server_failure, {}};
  // A name that the node holds exists, though not with this type: a resolver that hears "no such
  // name" gives up on the name for every type, and mail to it would bounce.
  if (holds_name(question.name)) return {dns_rcode::no_error, {}};
  return name_error_answer(question);
}

dns_message response_to(const dns_message& query, question_answer answer) {
  dns_message response;
  response.id = query.id;
  response.opcode = query.opcode;
  response.tc = query.tc;
  response.rd = query.rd;
  response.qr = 1;
  // An upstream's word is not this node's own.
  response.aa = no_server_configured;
  response.ra = no_server_configured ? query.ra : 1;
  response.rcode = answer.rcode;
  response.questions = query.questions;
  response.answers = std::move(answer.records);
  return response;
}

/// The questions are answered in turn; the last one's answer makes the response.
void domain_query_process(int s, uint32_t listener, const socket_address& querier, const dns_message& query) {
  question_answer answer;
  for (const auto& question : query.questions) answer = answer_question(question);
  // The lookups may have waited: the server may have been stopped meanwhile.
  if (domain_server.socket != s || domain_server.generation != listener) return;

  const dns_message response = response_to(query, std::move(answer));
  std::array<uint8_t, dns_message_size> buffer{};
  const size_t length = domain_encode_message(response, buffer);
  if (response.questions.empty() || get_be16(&buffer[4]) == 0) return;
  sock_write_to(s, std::span(buffer).first(length), 0, &querier, 16);
}

/// A query that is to be answered gets a process of its own.
void take_query(Packet datagram, const socket_address& from) {
  auto query = decode_dns_message(buf_to_data(datagram));
  if (!query || query->qr || query->opcode == zone_request_opcode || query->questions.empty()) return;
  // Each query takes a process and its stack: a burst of them must not spend the heap.
  if (heap_is_scarce()) return;
  proc_create("Domain query", query_stack,
              [s = domain_server.socket, me = domain_server.generation, from, query = std::move(*query)] {
                domain_query_process(s, me, from, query);
              });
}

}  // namespace

int domain_server_start(Args argv) {
  if (domain_server.socket != -1) return 0;
  proc_become_listener("Domain listener");
  return udp_listen(domain_server, port_argument(argv, domain_port), take_query);
}

int domain_server_stop(Args) { return listener_stop(domain_server); }

}  // namespace mirt
