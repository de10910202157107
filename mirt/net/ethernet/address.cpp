#include "mirt/net/ethernet/address.h"

#include "mirt/kernel/core/text.h"

namespace mirt {

std::string ether_format_addr(Bytes address) {
  if (address.size() < ether_address_length) return {};
  return strprintf("%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2], address[3],
                   address[4], address[5]);
}

}  // namespace mirt
