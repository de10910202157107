#include "mirt/net/arp/mode.h"

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/dns/lookup.h"

namespace mirt {
namespace {

int usage() {
  out_put_string("Usage: mode <host> [<datagram|vc|ipcam>]\n");
  return -1;
}

const char* mode_name(uint16_t mode) {
  switch (mode) {
    case arp_mode::datagram: return "Datagram";
    case arp_mode::circuit: return "VC";
    case arp_mode::ipcam: return "IPCAM";
    default: return "unknown";
  }
}

}  // namespace

int mode_command(Args argv) {
  if (find_iface_by_name(argv[1])) return usage();
  const uint32_t address = lookup_host_address(argv[1]);
  arp_entry* const entry = address == 0 ? nullptr : find_arp_entry(arp_hardware::ax25, address);
  if (!entry) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return -1;
  }
  if (argv.size() < 3) {
    // Copied first: printing may wait, and the entry may go meanwhile.
    const std::string station = ax25_addr_to_text(entry->hardware_address);
    const uint16_t mode = entry->mode;
    out_printf("%s (%s): Mode %s\n", to_upper(argv[1]).c_str(), station.c_str(), mode_name(mode));
    return 0;
  }
  uint16_t mode = arp_mode::datagram;
  switch (to_lower(argv[2].empty() ? '\0' : argv[2][0])) {
    case 'c':
    case 'v': mode = arp_mode::circuit; break;
    case 'd': mode = arp_mode::datagram; break;
    case 'i': mode = arp_mode::ipcam; break;
    default: return usage();
  }
  const std::vector<uint8_t> station = entry->hardware_address;
  for (arp_entry* chain : arp_table) {
    for (arp_entry* each = chain; each; each = each->next) {
      if (each->hardware_address == station) each->mode = mode;
    }
  }
  return 0;
}

}  // namespace mirt
