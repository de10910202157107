#include "mirt/kernel/trace/hex_dump.h"

#include <array>

#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr size_t hex_line_bytes = 16;
constexpr size_t hex_text_column = 55;
constexpr size_t ascii_chunk = 80;
constexpr char shown_control = static_cast<char>(249);

}  // namespace

std::string hex_dump_line(size_t offset, Bytes bytes) {
  std::string line(80, ' ');
  const std::string at = strprintf("%04zx", offset & 0xFFFF);
  line.replace(0, at.size(), at);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const std::string pair = strprintf("%02x", bytes[i]);
    line.replace(6 + 3 * i, 2, pair);
    const char c = static_cast<char>(bytes[i] & 0x7F);
    line[hex_text_column + i] = c >= 32 && c <= 126 ? c : '.';
  }
  line.resize(hex_text_column + bytes.size());
  return line + "\n";
}

void trace_hex_dump(TraceOut& out, const Packet& frame) {
  std::array<uint8_t, hex_line_bytes> bytes{};
  for (size_t offset = 0; offset < frame.length(); offset += hex_line_bytes) {
    const size_t count = buf_peek(frame, bytes, offset);
    out.print(hex_dump_line(offset, Bytes(bytes).first(count)));
  }
}

void trace_ascii_dump(TraceOut& out, Packet& data) {
  std::array<uint8_t, ascii_chunk> bytes{};
  char last = '\0';
  bool any = false;
  for (size_t count; (count = buf_pull_bytes(data, bytes)) > 0;) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      const char c = static_cast<char>(bytes[i]);
      text += c == '\r' ? '\n' : bytes[i] < 32 ? shown_control : c;
      last = c;
    }
    out.print(text);
    any = true;
  }
  if (any && last != '\r') out.print("\n");
}

}  // namespace mirt
