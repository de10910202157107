#include "zorv/net/ip/transports.h"

#include "zorv/net/ip/icmp.h"
#include "zorv/net/tcp/tcp.h"
#include "zorv/net/udp/udp.h"

namespace zorv {
namespace {

struct TransportRow {
  uint8_t protocol;
  TransportInput input;
};

constexpr TransportRow ip_protocol_table[] = {
    {ip_protocol::tcp, handle_tcp_segment},
    {ip_protocol::udp, handle_udp_datagram},
    {ip_protocol::icmp, handle_icmp_message},
};

}  // namespace

TransportInput find_transport_input(uint8_t protocol) {
  for (const auto& row : ip_protocol_table) {
    if (row.protocol == protocol) return row.input;
  }
  return nullptr;
}

void report_icmp_error(const icmp_header& error, const ip_header& quoted, const Packet& rest) {
  if (quoted.protocol == ip_protocol::tcp) handle_tcp_icmp_error(error, quoted, rest);
}

}  // namespace zorv
