#include "mirt/net/ax25/frame.h"

#include <algorithm>

namespace mirt {

bool ax25_addr_equal(const uint8_t* a, const uint8_t* b) {
  return std::equal(a, a + 6, b) && (a[6] & ax25_ssid::ssid_bits) == (b[6] & ax25_ssid::ssid_bits);
}

void ax25_addr_copy(uint8_t* to, const uint8_t* from) {
  std::copy(from, from + 6, to);
  to[6] = static_cast<uint8_t>((from[6] & ax25_ssid::ssid_bits) | ax25_ssid::reserved);
}

std::optional<ax25_frame_header> ax25_decode(const Packet& frame) {
  ax25_frame_header header;
  std::array<uint8_t, ax25_max_path + 2> front{};
  const size_t have = buf_peek(frame, front);
  size_t length = 0;
  while (length < have && (front[length] & ax25_ssid::end_bit) == 0) ++length;
  ++length;
  if (length > have || length < 2 * ax25_address_length || length > ax25_max_path ||
      length % ax25_address_length != 0 || length >= have)
    return std::nullopt;
  std::copy_n(front.begin(), length, header.path.bytes.begin());
  header.path.length = length;
  header.control = front[length];
  if (length + 1 < have) header.pid = front[length + 1];
  return header;
}

Packet ax25_encode(const ax25_path& path, uint8_t control, Packet data) {
  MutableBytes header = buf_push_header(data, path.length + 1);
  std::copy_n(path.bytes.begin(), path.length, header.begin());
  header[path.length] = control;
  return data;
}

}  // namespace mirt
