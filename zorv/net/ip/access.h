#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ip/host_argument.h"

/// Access lists: the router has one for each outgoing interface, and TCP one for its callers.
namespace zorv {

/// A rule. The fields that are left at 0 match everything.
struct ip_access_entry {
  bool permit = false;
  uint16_t protocol = 0;
  AddressPrefix source;  ///< compared as given, so host bits beyond the prefix never match
  AddressPrefix dest;
  uint16_t low_port = 0;
  uint16_t high_port = 0;
};

using AccessList = std::vector<ip_access_entry>;

/// What is asked of a list.
struct Traffic {
  uint8_t protocol = 0;
  uint32_t source = 0;
  uint32_t dest = 0;
  uint16_t port = 0;
  /// A later fragment carries no port. It matches a permit rule whatever its ports, and no deny rule
  /// that names some.
  bool port_unknown = false;
};

/// The verdict of the first rule that matches. An empty list permits all, any other nothing else.
bool ip_access_permits(std::span<const ip_access_entry> rules, const Traffic& traffic);

/// Removes the first rule that equals this one in all but the verdict; false when there is none.
bool access_list_remove(AccessList& rules, const ip_access_entry& rule);

struct AccessGroup {
  const iface* via;
  AccessList rules;  ///< never empty
};

/// The router's lists, the newest first; and the rules for one interface. Good until a wait.
const std::vector<AccessGroup>& ip_access_groups();
std::span<const ip_access_entry> ip_access_rules(const iface& via);

void add_ip_access_entry(const iface& via, const ip_access_entry& rule);
bool remove_ip_access_entry(const iface& via, const ip_access_entry& rule);
void remove_ip_access_group(const iface& via);

}  // namespace zorv
