// Domain messages both ways. The first byte says which: 'Q' sends the rest to the node's domain server
// as a query; 'A' has the resolver look names up and its name server answer each query with the rest,
// under the query's id. A query that the server passes on is answered with the rest too.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/dns/message.h"
#include "tests/fuzz/mirt_fuzz_node.h"

namespace mirt {
namespace {

constexpr uint16_t name_server_port = 5353;

class Dns : public FuzzNode {
 public:
  Dns() {
    configure({"domain retries 1", "domain timeout 2"});
    auto server = std::make_shared<dns_server>();
    server->address = localhost;
    server->port = name_server_port;
    server->timeout = server->srtt = 2000;
    dns_servers.insert(dns_servers.begin(), std::move(server));
    no_server_configured = false;
    proc_create("name server", 1024, [this] { serve(); });
    settle();
  }

 private:
  void serve() const {
    const Socket server = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
    const socket_address own{.port = name_server_port};
    sock_bind(server, &own, 16);
    socket_address client;
    int length = 16;
    for (Packet query; sock_recv_buffer(server, &query, 0, &client, &length) > 0; query = {}) {
      const std::string answer = buf_to_text(query).substr(0, 2) + answer_;
      sock_write_to(server, bytes_of(answer), 0, &client, 16);
      length = 16;
    }
  }

  void feed(std::string_view input) override {
    if (input.empty()) return;
    answer_ = input.substr(1);
    host_cache_init();
    if (input[0] == 'Q') {
      send_datagram(53, answer_);
      pass_ms(5000);
      return;
    }
    if (input[0] != 'A') return;
    lookup_host_address("a.test");
    dns_query("a.test.", dns_type::mx, 0);
    dns_query("9.0.0.10.in-addr.arpa.", dns_type::ptr, 0);
    dns_query("a.test.", dns_type::any, 0);
    domain_query_all_levels("b.a.test");
    const std::string cached = run("domain cache list");
    if (std::getenv("FUZZ_SHOW"))
      std::fprintf(stderr, "%s%s", cached.c_str(), read_file("domain.txt").c_str());
    // What was learned went into the zone file, and is read back from there.
    host_cache_init();
    lookup_host_address("a.test");
    dns_query("a.test.", dns_type::mx, 0);
  }

  std::string answer_;
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Dns>(); }

}  // namespace mirt
