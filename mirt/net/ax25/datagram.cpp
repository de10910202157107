// IP datagrams over AX.25: UI frames, or I-frames of a link, by the mode that ARP holds for the gateway.

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/segment.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/icmp/icmp_header.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/net/tcp/tcp_header.h"

namespace mirt {
namespace {

constexpr uint32_t longest_stretch_ms = 300000;
constexpr Ax25Address qst = ax25_addr_constant("QST   ");

/// The link will retransmit on its own: a TCP segment with data that it carries holds its
/// connection's retransmission back.
void stretch_tcp_timer(const Packet& datagram) {
  Packet copy = buf_copy(datagram);
  const std::optional<ip_header> ip = decode_ip_header(copy);
  if (!ip || ip->protocol != ip_protocol::tcp) return;
  const std::optional<tcp_header> tcp = decode_tcp_header(copy);
  if (!tcp || copy.length() == 0) return;
  const tcp_connection connection{{ip->source, tcp->source}, {ip->dest, tcp->dest}};
  TCB* tcb = tcp_find_control_block(connection);
  if (!tcb || tcb->state == TcpState::time_wait) return;
  const uint64_t stretched =
      std::min<uint64_t>(uint64_t{timer_duration_ms(tcb->timer)} * 10, longest_stretch_ms);
  timer_start_ms(tcb->timer, static_cast<uint32_t>(stretched));
}

void source_quench(Packet datagram) {
  const std::optional<ip_header> ip = decode_ip_header(datagram);
  if (ip) send_icmp_error(*ip, datagram, icmp_type::source_quench, 0);
}

/// The AX.25 address that ARP holds for a gateway, and how datagrams go to it.
struct gateway_address {
  std::vector<uint8_t> hardware;
  uint16_t mode = arp_mode::datagram;
};

/// The gateway's address from a valid ARP entry, or else from a resolution, which may take the datagram to
/// hold until the answer comes. Nothing when no address is known yet or the datagram has been taken.
std::optional<gateway_address> resolve_gateway(iface& via, uint32_t gateway, Packet& datagram) {
  if (const arp_entry* entry = find_arp_entry(arp_hardware::ax25, gateway);
      entry && entry->state == arp_state::valid && entry->hardware_address.size() == ax25_address_length) {
    return gateway_address{entry->hardware_address, entry->mode};
  }
  gateway_address found;
  found.hardware = arp_resolve_address(via, arp_hardware::ax25, gateway, datagram);
  if (found.hardware.size() != ax25_address_length || !datagram) return std::nullopt;
  if (const arp_entry* entry = find_arp_entry(arp_hardware::ax25, gateway)) found.mode = entry->mode;
  return found;
}

/// The link to the gateway that carries datagrams, opened when there is none.
AXCB* datagram_link(iface& via, const uint8_t* own, const uint8_t* gateway) {
  if (AXCB* link = ax25_cb_lookup(gateway, own)) return link;
  AXCB* link = ax25_open(&via, own, gateway, ax25_mode::active, sock_ax25_recv_upcall, sock_ax25_send_upcall,
                         sock_ax25_state_upcall, ax25_ip_socket);
  if (!link) return nullptr;
  link->datagram_mode = true;
  link->socket = 0;
  return link;
}

/// The datagram behind its protocol id, in pieces of the interface's packet length, as I-frames of the link.
int send_on_link(AXCB* link, iface& via, Packet datagram, uint16_t mode) {
  buf_push_header(datagram, 1)[0] = mode == arp_mode::ipcam ? ax25_pid::text : ax25_pid::ip;
  const ax25_params& params = *via.ax25;
  std::optional<PacketQueue> pieces = ax25_segment(std::move(datagram), params.paclen);
  if (!pieces) return -1;
  const Weak<AXCB> alive = link;
  for (Packet& piece : *pieces) {
    if (!alive) return -1;
    ax25_send(alive, std::move(piece), true);
  }
  return 0;
}

}  // namespace

int ax25_send_datagram(Packet datagram, iface& via, uint32_t gateway, int, int, int, int) {
  const uint8_t* own = ax25_iface_call(via);
  if (!via.ax25) return -1;
  if (gateway == via.broadcast)
    return ax25_send_ui_routed(via, qst, Bytes(own, ax25_address_length), ax25_pid::ip, std::move(datagram));

  const std::optional<gateway_address> to = resolve_gateway(via, gateway, datagram);
  if (!to) return 0;
  if (to->mode == arp_mode::datagram || ax25_addr_equal(to->hardware.data(), qst.data()))
    return ax25_send_ui_routed(via, to->hardware, Bytes(own, ax25_address_length), ax25_pid::ip,
                               std::move(datagram));

  AXCB* link = datagram_link(via, own, to->hardware.data());
  if (!link) return -1;
  stretch_tcp_timer(datagram);
  if (!link->send_queue.empty() && link->send_queue.front().data.length() > via.mtu) {
    source_quench(std::move(datagram));
    return -1;
  }
  return send_on_link(link, via, std::move(datagram), to->mode);
}

}  // namespace mirt
