#include "zorv/net/ip/host_argument.h"

#include <algorithm>

#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"

namespace zorv {

std::optional<uint32_t> require_host(const std::string& name) {
  if (const uint32_t address = lookup_host_address(name)) return address;
  out_printf("Unknown host %s\n", name.c_str());
  return std::nullopt;
}

std::optional<AddressPrefix> require_prefix(const std::string& word, std::string_view everything) {
  if (word == everything) return AddressPrefix{};
  const size_t slash = word.find('/');
  const auto address = require_host(word.substr(0, slash));
  if (!address) return std::nullopt;
  if (slash == word.npos) return AddressPrefix{*address, address_bits};
  const auto bits = static_cast<unsigned>(parse_decimal(word.substr(slash + 1)));
  return AddressPrefix{*address, std::min(bits, address_bits)};
}

iface* iface_argument(const std::string& name) {
  iface* found = find_iface_by_name(name);
  if (!found) out_printf("No such interface %s\n", name.c_str());
  return found;
}

}  // namespace zorv
