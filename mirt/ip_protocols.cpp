// The protocols above IP: which input routine takes each protocol number, and which transports hear
// of the ICMP errors that their datagrams draw.

#include "mirt/net/icmp/icmp.h"
#include "mirt/net/ip/protocols.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/net/udp/udp.h"
#include "mirt/release.h"
#include "mirt4/axip.h"

namespace mirt {

const ip_protocol_row ip_protocol_table[] = {
    {ip_protocol::tcp, handle_tcp_segment},
    {ip_protocol::udp, handle_udp_datagram},
    {ip_protocol::icmp, handle_icmp_message},
    {ip_protocol::ax25_in_ip, release::mirt4 ? axip_receive : nullptr},
    {ip_protocol::ip_in_ip, ipip_receive},
    {0, nullptr},
};

const icmp_error_row icmp_error_table[] = {
    {ip_protocol::tcp, handle_tcp_icmp_error},
    {0, nullptr},
};

IpProtocolInput find_ip_protocol(uint8_t protocol) {
  for (const ip_protocol_row* row = ip_protocol_table; row->protocol != 0; ++row) {
    if (row->protocol == protocol) return row->input;
  }
  return nullptr;
}

}  // namespace mirt
