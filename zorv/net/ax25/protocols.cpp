#include "zorv/net/ax25/protocols.h"

#include "zorv/net/ip/arp.h"
#include "zorv/net/ip/ip.h"

namespace zorv {
namespace {

void ip_input(iface& from, AXCB*, Packet packet, bool broadcast) {
  handle_ip_datagram(&from, std::move(packet), broadcast);
}

void arp_input(iface& from, AXCB*, Packet packet, bool) {
  handle_arp_packet(from, ArpHardware::ax25, std::move(packet));
}

/// Text is for a link's user. In a UI frame it is a beacon, and of no use here.
void ax25_no_l3_input(iface&, AXCB* link, Packet packet, bool) {
  if (!link || (ax25_settings.ifilter && link->user == -1)) return;
  buf_append(link->rxq, std::move(packet));
  if (link->r_upcall) link->r_upcall(*link, link->rxq.length());
}

constexpr struct {
  uint8_t pid;
  void (*input)(iface& from, AXCB* link, Packet packet, bool broadcast);
} ax25_pid_table[] = {
    {ax25_pid::ip, ip_input},
    {ax25_pid::arp, arp_input},
    {ax25_pid::no_layer3, ax25_no_l3_input},
};

}  // namespace

void ax25_pid_dispatch(iface& from, AXCB* link, Packet packet, bool broadcast) {
  const int pid = buf_pull_byte(packet);
  for (const auto& row : ax25_pid_table) {
    if (row.pid == pid) return row.input(from, link, std::move(packet), broadcast);
  }
}

}  // namespace zorv
