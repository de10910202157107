// A name server's answer. The input is all of it but the id, and is given to every query.

#include "tests/fuzz/fuzz_node.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/dns/cache.h"
#include "zorv/net/dns/message.h"
#include "zorv/net/dns/resolver.h"

namespace zorv {
namespace {

class Dns : public FuzzNode {
 public:
  Dns() {
    configure({"domain addserver 127.0.0.1", "domain maxwait 1", "domain retries 1", "domain trace on",
               "domain cache wait 1"});
    proc_create("name server", 1024, [this] { serve(); });
    settle();
  }

 private:
  void serve() const {
    const Socket server = sock_create(Family::internet, SocketKind::datagram);
    sock_bind(server, internet_address(0, dns_port));
    socket_address client;
    for (Packet query; sock_recv_buffer(server, query, &client) > 0;) {
      sock_write_to(server, bytes_of(buf_to_text(query).substr(0, 2) + answer_), client);
    }
  }

  void feed(std::string_view input) override {
    answer_ = input;
    cache_records().clear();
    lookup_host_address("a.test.");
    lookup_mail_exchangers("a.test.", 0);
    lookup_host_name(0x0a000009, false);
    run("domain cache list");

    // What was learned goes into the domain file, and is read from there.
    pass_ms(1500);
    cache_records().clear();
    lookup_host_address("a.test.");
  }

  std::string answer_;
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Dns>(); }

}  // namespace zorv
