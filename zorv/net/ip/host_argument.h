#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Hosts, networks and interfaces as words of a command. Each call says so when it fails, and may wait.
namespace zorv {

struct iface;

struct AddressPrefix {
  uint32_t address = 0;
  unsigned bits = 0;
  bool operator==(const AddressPrefix&) const = default;
};

std::optional<uint32_t> require_host(const std::string& name);

/// "host[/bits]", with 32 bits when it gives none or more. The word `everything` stands for 0/0.
std::optional<AddressPrefix> require_prefix(const std::string& word, std::string_view everything);

/// Waits only when it fails.
iface* iface_argument(const std::string& name);

}  // namespace zorv
