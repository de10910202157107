#include "zorv/kernel/text/service_port.h"

#include <utility>

#include "zorv/kernel/text/text.h"

namespace zorv {

uint16_t service_port_number(std::string_view text) {
  constexpr std::pair<std::string_view, uint16_t> services[] = {
      {"convers", 3600}, {"telnet", 23}, {"ttylink", 87}};
  if (const int32_t number = parse_decimal(text)) return static_cast<uint16_t>(number);
  for (const auto& [name, port] : services) {
    if (name.starts_with(text)) return port;
  }
  return 0;
}

}  // namespace zorv
