#include "mirt/net/dns/lookup.h"

#include "mirt/net/ip/address.h"

namespace mirt {

uint32_t lookup_host_address(std::string_view text) {
  if (text.starts_with('[')) return parse_dotted_quad(text.substr(1));
  if (!text.empty() && text.find_first_not_of("0123456789.[") == text.npos) return parse_dotted_quad(text);
  return 0;
}

}  // namespace mirt
