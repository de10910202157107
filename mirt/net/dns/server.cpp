#include "mirt/net/dns/server.h"

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"

namespace mirt {

int domain_server_socket = -1;

namespace {

constexpr uint16_t domain_port = 53;
constexpr int query_stack = 1024;
constexpr uint32_t name_error_ttl = 500;

/// Which listener `domain_server_socket` belongs to, so that a listener that ends late never closes a
/// socket that a later one was given under the same number.
uint32_t listener_id = 0;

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

void domain_query_process(int s, uint32_t listener, const socket_address& querier, const dns_message& query) {
  uint8_t rcode = dns_rcode::no_error;
  std::vector<resource_record> answers;
  for (const auto& question : query.questions) {
    answers.clear();
    if (!is_answered_type(question.type)) {
      rcode = dns_rcode::not_implemented;
      continue;
    }
    auto result = dns_query(question.name, question.type, dns_flag::ra);
    if (result.outcome == query_outcome::found) {
      rcode = dns_rcode::no_error;
      answers = std::move(result.records);
    } else if (result.outcome == query_outcome::no_such_name || result.outcome == query_outcome::no_server) {
      rcode = dns_rcode::name_error;
      if (question.type == dns_type::a) {
        resource_record none;
        none.name = question.name;
        none.type = question.type;
        none.rclass = question.qclass;
        none.ttl = name_error_ttl;
        none.data_length = 4;
        answers.push_back(std::move(none));
      }
    } else {
      rcode = dns_rcode::server_failure;
    }
  }
  // The lookups may have waited: the server may have been stopped meanwhile.
  if (domain_server_socket != s || listener_id != listener) return;

  dns_message response;
  response.id = query.id;
  response.opcode = query.opcode;
  response.tc = query.tc;
  response.rd = query.rd;
  response.qr = 1;
  // An upstream's word is not this node's own.
  response.aa = no_server_configured;
  response.ra = no_server_configured ? query.ra : 1;
  response.rcode = rcode;
  response.questions = query.questions;
  response.answers = std::move(answers);
  std::array<uint8_t, dns_message_size> buffer{};
  const size_t length = domain_encode_message(response, buffer);
  if (response.questions.empty() || get_be16(&buffer[4]) == 0) return;
  sock_write_to(s, std::span(buffer).first(length), 0, &querier, 16);
}

}  // namespace

int domain_server_start(Args argv) {
  if (domain_server_socket != -1) return 0;
  proc_become_listener("Domain listener");
  socket_address local;
  local.port = argv.size() > 1 ? static_cast<uint16_t>(string_to_long(argv[1])) : domain_port;
  const int s = sock_create(sock_family::internet, sock_kind::datagram);
  if (s < 0) return -1;
  if (sock_bind(s, &local, 16) < 0) {
    sock_close(s);
    return -1;
  }
  const uint32_t me = ++listener_id;
  domain_server_socket = s;
  for (;;) {
    Packet packet;
    socket_address from;
    int length = 16;
    if (sock_recv_buffer(s, &packet, 0, &from, &length) < 0) break;
    auto query = decode_dns_message(buf_to_data(packet));
    if (!query || query->qr || query->opcode == zone_request_opcode || query->questions.empty()) continue;
    if (heap_is_low()) continue;
    proc_create("Domain query", query_stack,
                [s, me, from, query = std::move(*query)] { domain_query_process(s, me, from, query); });
  }
  if (domain_server_socket == s && listener_id == me) {
    domain_server_socket = -1;
    sock_close(s);
  }
  return 0;
}

int domain_server_stop(Args) {
  if (domain_server_socket == -1) return 0;
  const int s = domain_server_socket;
  domain_server_socket = -1;
  sock_close(s);
  return 0;
}

}  // namespace mirt
