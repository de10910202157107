#include "zorv/kernel/trace/hex_dump.h"

#include <algorithm>

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t ascii_dump_width = 64;
constexpr size_t character_column = 55;

char printable(uint8_t byte) { return byte < ' ' || byte > '~' ? '.' : static_cast<char>(byte); }

std::string offset_label(size_t offset) { return strprintf("%04x  ", static_cast<uint16_t>(offset)); }

std::string ascii_dump_line(size_t offset, Bytes bytes) {
  std::string line = offset_label(offset);
  for (const uint8_t byte : bytes) line += printable(byte);
  return line + '\n';
}

std::string dump_in_lines(Bytes bytes, size_t width, std::string (*line)(size_t, Bytes)) {
  std::string text;
  for (size_t offset = 0; offset < bytes.size(); offset += width) {
    text += line(offset, bytes.subspan(offset, std::min(width, bytes.size() - offset)));
  }
  return text;
}

}  // namespace

std::string hex_dump_line(size_t offset, Bytes bytes) {
  std::string line = offset_label(offset);
  for (const uint8_t byte : bytes) line += strprintf("%02x ", byte);
  line.resize(character_column, ' ');
  for (const uint8_t byte : bytes) line += printable(byte & 0x7f);
  return line + '\n';
}

std::string hex_dump(Bytes bytes) { return dump_in_lines(bytes, hex_dump_width, hex_dump_line); }

std::string ascii_dump(Bytes bytes) { return dump_in_lines(bytes, ascii_dump_width, ascii_dump_line); }

}  // namespace zorv
