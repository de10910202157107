#include "zorv/services/ftp/protocol.h"

#include <algorithm>
#include <cstdlib>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

std::optional<FtpType> parse_ftp_type(std::string_view word) {
  switch (word.empty() ? ' ' : to_upper(word[0])) {
    case 'A': return FtpType::ascii;
    case 'B':
    case 'I': return FtpType::image;
    case 'L': return FtpType::logical;
    default: return std::nullopt;
  }
}

std::string format_host_port(uint32_t address, uint16_t port) {
  return strprintf("%u,%u,%u,%u,%u,%u", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff,
                   address & 0xff, port >> 8, port & 0xff);
}

std::optional<socket_address> parse_host_port(std::string_view text) {
  if (std::count(text.begin(), text.end(), ',') < 5) return std::nullopt;
  const auto take_bytes = [&text](int count) {
    uint32_t value = 0;
    while (count-- > 0) value = (value << 8) + parse_decimal(next_word(text, ","));
    return value;
  };
  const uint32_t address = take_bytes(4);
  return internet_address(address, static_cast<uint16_t>(take_bytes(2)));
}

void send_resume_point(int control, pc::File& file) {
  const int64_t length = std::max<int64_t>(file_length(file), 0);
  sock_printf(control, "%lld %u\n", static_cast<long long>(length), file_checksum(file, length));
  sock_flush(control);
}

std::optional<ResumePoint> read_resume_point(int control) {
  constexpr size_t longest_line = 40;
  std::string line;
  if (sock_read_line(control, line, longest_line) == -1) return std::nullopt;
  ResumePoint point{.offset = std::strtoll(line.c_str(), nullptr, 10)};
  if (const size_t blank = line.find(' '); blank != line.npos)
    point.checksum = parse_decimal(line.substr(blank));
  return point;
}

}  // namespace zorv
