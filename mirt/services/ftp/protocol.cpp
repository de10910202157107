#include "mirt/services/ftp/protocol.h"

#include "mirt/kernel/text/text.h"

namespace mirt {

std::string ftp_host_port(uint32_t address, uint16_t port) {
  return strprintf("%u,%u,%u,%u,%u,%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                   address & 0xff, port >> 8, port & 0xff);
}

std::optional<socket_address> ftp_parse_host_port(std::string_view text) {
  uint32_t numbers[6];
  for (int i = 0; i < 6; ++i) {
    numbers[i] = static_cast<uint32_t>(string_to_long(text));
    if (i == 5) break;
    const size_t comma = text.find(',');
    if (comma == text.npos) return std::nullopt;
    text.remove_prefix(comma + 1);
  }
  socket_address address;
  address.address =
      numbers[0] << 24 | (numbers[1] & 0xff) << 16 | (numbers[2] & 0xff) << 8 | (numbers[3] & 0xff);
  address.port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
  return address;
}

}  // namespace mirt
