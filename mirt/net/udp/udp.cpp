// Bound ports, and datagrams in and out.

#include "mirt/net/udp/udp.h"

#include <array>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"
#include "mirt/net/udp/udp_header.h"
#include "platform/arena.h"

namespace mirt {

UCB* ucb_list = nullptr;

MibTable<UdpMib, 4> udp_mib{{{
    {"InDatagrams"},
    {"NoPorts"},
    {"InErrors"},
    {"OutDatagrams"},
}}};

namespace {

constexpr size_t sender_length = 6;

}  // namespace

uint32_t udp_handle(const UCB& ucb) { return pc::shown_address(&ucb); }

UCB* udp_find_port(const internet_socket& local) {
  for (UCB** link = &ucb_list; *link; link = &(*link)->next) {
    UCB* ucb = *link;
    if (ucb->local.port != local.port || (ucb->local.address != local.address && ucb->local.address != 0))
      continue;
    *link = ucb->next;
    ucb->next = ucb_list;
    ucb_list = ucb;
    return ucb;
  }
  return nullptr;
}

UCB* udp_bind_port(const internet_socket& local, UdpUpcall r_upcall) {
  if (udp_find_port(local)) return nullptr;
  Owned<UCB> made = heap_new<UCB>();
  if (!made) return nullptr;
  UCB* ucb = made.release();
  ucb->local = local;
  ucb->r_upcall = r_upcall;
  ucb->next = ucb_list;
  ucb_list = ucb;
  return ucb;
}

int udp_release_port(UCB* ucb) {
  UCB** link = &ucb_list;
  while (*link && *link != ucb) link = &(*link)->next;
  if (!ucb || !*link) return -1;
  *link = ucb->next;
  ucb->~UCB();
  heap_free(ucb);
  return 0;
}

int udp_send_datagram(const internet_socket& local, const internet_socket& remote, uint8_t tos, uint8_t ttl,
                      Packet packet, uint16_t length, uint16_t id, bool df) {
  if (length != 0) buf_trim(packet, length);
  const size_t total = packet.length() + udp_header_length;
  if (total + ip_header_length > ip_max_length) return 0;
  const uint32_t source = local.address != 0 ? local.address : local_address_towards(remote.address);
  const auto udp_length = static_cast<uint16_t>(total);
  const pseudo_header pseudo{source, remote.address, ip_protocol::udp, udp_length};
  encode_udp_header({local.port, remote.port, udp_length, 0}, packet, pseudo);
  ++udp_mib[UdpMib::out_datagrams];
  if (ip_transmit(source, remote.address, ip_protocol::udp, tos, ttl, std::move(packet), udp_length, id,
                  df) == -1)
    return 0;
  return udp_length;
}

int udp_take_datagram(UCB* ucb, internet_socket* from, Packet* packet) {
  if (!ucb || ucb->rcvq.empty()) return -1;
  Packet datagram = buf_dequeue(ucb->rcvq);
  --ucb->rcvcnt;
  std::array<uint8_t, sender_length> sender{};
  ucb->queued_bytes -= std::min<uint32_t>(ucb->queued_bytes, static_cast<uint32_t>(datagram.length()));
  buf_pull_bytes(datagram, sender);
  if (from) *from = {get_be32(&sender[0]), get_be16(&sender[4])};
  const auto length = static_cast<int>(datagram.length());
  if (packet) *packet = std::move(datagram);
  return length;
}

void handle_udp_datagram(iface* from, const ip_header& ip, Packet packet, bool broadcast) {
  const size_t length = ip.length > ip.header_length() ? ip.length - ip.header_length() : 0;
  if (packet.length() > length) buf_trim(packet, length);
  const pseudo_header pseudo{ip.source, ip.dest, ip_protocol::udp, static_cast<uint16_t>(packet.length())};
  const auto header = decode_udp_header(packet);
  if (!header || (header->checksum != 0 && compute_internet_checksum(&pseudo, packet) != 0)) {
    ++udp_mib[UdpMib::in_errors];
    return;
  }

  const uint32_t local_address = broadcast && from ? from->address : ip.dest;
  UCB* ucb = udp_find_port({local_address, header->dest});
  if (!ucb) {
    // The error quotes the datagram whole, header and all.
    if (!broadcast) send_icmp_error(ip, packet, icmp_type::unreachable, icmp_code::port_unreachable);
    ++udp_mib[UdpMib::no_ports];
    return;
  }
  buf_discard(packet, udp_header_length);
  // A reader that waits must not let a sender fill the heap, with empty datagrams either: each counts
  // with the sender in front of it.
  const auto queued_length = static_cast<uint32_t>(packet.length() + sender_length);
  if (ucb->queued_bytes + queued_length > udp_queue_limit) {
    ++udp_mib[UdpMib::in_errors];
    return;
  }
  const MutableBytes sender = buf_push_header(packet, sender_length);
  put_be32(&sender[0], ip.source);
  put_be16(&sender[4], header->source);
  buf_enqueue(ucb->rcvq, std::move(packet));
  ++ucb->rcvcnt;
  ucb->queued_bytes += queued_length;
  ++udp_mib[UdpMib::in_datagrams];
  if (ucb->r_upcall) ucb->r_upcall(from, *ucb, ucb->rcvcnt);
}

void show_udp_control_block(const UCB& ucb) {
  out_printf("%8lx%6u  %s\n", static_cast<unsigned long>(udp_handle(ucb)), unsigned{ucb.rcvcnt},
             format_socket(ucb.local).c_str());
}

namespace {

int udp_status_command(Args) {
  struct Row {
    uint32_t handle;
    uint16_t rcvcnt;
    internet_socket local;
  };
  std::vector<Row> rows;
  for (const UCB* ucb = ucb_list; ucb; ucb = ucb->next)
    rows.push_back({udp_handle(*ucb), ucb->rcvcnt, ucb->local});
  if (out_put_string(mib_table_text(udp_mib.rows, "udp")) < 0) return 0;
  if (out_put_string("&UCB     Rcv-Q  Local socket\n") < 0) return 0;
  for (const Row& row : rows) {
    if (out_printf("%8lx%6u  %s\n", static_cast<unsigned long>(row.handle), unsigned{row.rcvcnt},
                   format_socket(row.local).c_str()) < 0)
      break;
  }
  return 0;
}

constexpr command_row<> udp_commands[] = {
    {"status", udp_status_command},
    {nullptr},
};

}  // namespace

int udp_command(Args argv) { return subcommand_dispatch(udp_commands, argv); }

}  // namespace mirt
