#include "zorv/net/ip/address.h"

#include <algorithm>
#include <optional>

#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"

namespace zorv {
namespace {

constexpr size_t longest_name_shown = 24;
constexpr size_t sort_key_length = 4;

struct PortName {
  uint16_t port;
  const char* name;
};

constexpr PortName port_names[] = {
    {7, "echo"},   {9, "discard"},  {20, "ftpd"},     {21, "ftp"},       {23, "telnet"},
    {25, "smtp"},  {37, "time"},    {53, "domain"},   {69, "tftpd"},     {79, "finger"},
    {80, "http"},  {87, "ttylink"}, {109, "pop2"},    {110, "pop3"},     {113, "ident"},
    {119, "nntp"}, {520, "rip"},    {1234, "remote"}, {3600, "convers"},
};

std::string port_text(uint16_t port) {
  for (const auto& known : port_names) {
    if (known.port == port) return known.name;
  }
  return std::to_string(port);
}

std::optional<std::string> translated_name(uint32_t address) {
  if (!dns_settings.translate) return std::nullopt;
  return lookup_host_name(address, !dns_settings.verbose);
}

}  // namespace

std::string format_dotted_address(uint32_t address) {
  return strprintf("%u.%u.%u.%u", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff, address & 0xff);
}

std::string format_address(uint32_t address) {
  const auto name = translated_name(address);
  return name ? name->substr(0, longest_name_shown) : format_dotted_address(address);
}

std::string format_socket(uint32_t address, uint16_t port) {
  return format_address(address) + ':' + port_text(port);
}

uint32_t parse_dotted_address(std::string_view text) {
  uint32_t address = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    while (!text.empty() && !is_digit(text.front())) text.remove_prefix(1);
    address |= static_cast<uint32_t>(parse_decimal(text)) << shift;
    const size_t dot = text.find('.');
    if (dot == text.npos) break;
    text.remove_prefix(dot + 1);
  }
  return address;
}

std::string address_sort_key(uint32_t address) {
  std::string key;
  for (int shift = 24; shift >= 0 && (address >> shift & 0xff) != 0; shift -= 8) {
    key += static_cast<char>(address >> shift);
  }
  return std::string(sort_key_length - key.size(), ' ') + key;
}

std::string host_sort_key(uint32_t address) {
  const auto name = translated_name(address);
  return name ? name->substr(0, sort_key_length) : address_sort_key(address);
}

}  // namespace zorv
