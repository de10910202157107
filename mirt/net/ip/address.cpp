#include "mirt/net/ip/address.h"

#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"

namespace mirt {
namespace {

struct PortName {
  uint16_t port;
  const char* name;
};

// mirt4 knows neither pop3 nor rlogin by name.
constexpr PortName port_names[] = {
    {7, "echo"},
    {9, "discard"},
    {20, "ftp-data"},
    {21, "ftp"},
    {23, "telnet"},
    {25, "smtp"},
    {53, "domain"},
    {79, "finger"},
    {87, "chat"},
    {109, "pop2"},
    {110, release::mirt4 ? nullptr : "pop3"},
    {119, "nntp"},
    {513, release::mirt4 ? nullptr : "rlogin"},
    {1234, "remote"},
    {3600, "convers"},
    {3601, "xconvers"},
};

std::string port_text(uint16_t port) {
  for (const auto& known : port_names) {
    if (known.port == port && known.name) return known.name;
  }
  return std::to_string(port);
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string format_dotted_quad(uint32_t address) {
  return strprintf("%u.%u.%u.%u", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff, address & 0xff);
}

std::string format_address(uint32_t address) {
  if (domain_translate) {
    if (const auto name = resolve_address_name(address, !domain_verbose)) return name->substr(0, 16);
  }
  return format_dotted_quad(address);
}

std::string format_socket(const internet_socket& socket) {
  return format_address(socket.address) + ':' + port_text(socket.port);
}

uint32_t parse_dotted_quad(std::string_view text) {
  uint32_t address = 0;
  size_t at = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    while (at < text.size() && !is_digit(text[at])) ++at;
    uint32_t part = 0;
    while (at < text.size() && is_digit(text[at])) part = part * 10 + static_cast<uint32_t>(text[at++] - '0');
    address += part << shift;
    if (at == text.size() || text[at] != '.') break;
    ++at;
  }
  return address;
}

uint32_t parse_hex_text(std::string_view text) {
  uint32_t value = 0;
  for (const char byte : text) {
    const char c = static_cast<char>(byte & 0x7f);
    if (c == 'x') continue;
    const int digit = hex_digit(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace mirt
