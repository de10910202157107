#include "zorv/net/ip/access.h"

#include <algorithm>

#include "zorv/net/ip/address.h"

namespace zorv {
namespace {

std::vector<AccessGroup> groups;

auto find_group(const iface& via) {
  return std::find_if(groups.begin(), groups.end(),
                      [&](const AccessGroup& group) { return group.via == &via; });
}

bool covers(const AddressPrefix& prefix, uint32_t address) {
  return prefix.address == (address & prefix_mask(prefix.bits));
}

bool port_matches(const ip_access_entry& rule, const Traffic& traffic) {
  if (rule.low_port == 0) return true;
  if (traffic.port_unknown) return rule.permit;
  return rule.low_port <= traffic.port && traffic.port <= rule.high_port;
}

bool matches(const ip_access_entry& rule, const Traffic& traffic) {
  return (rule.protocol == 0 || rule.protocol == traffic.protocol) && covers(rule.source, traffic.source) &&
         covers(rule.dest, traffic.dest) && port_matches(rule, traffic);
}

}  // namespace

bool ip_access_permits(std::span<const ip_access_entry> rules, const Traffic& traffic) {
  for (const auto& rule : rules) {
    if (matches(rule, traffic)) return rule.permit;
  }
  return rules.empty();
}

bool access_list_remove(AccessList& rules, const ip_access_entry& rule) {
  const auto found = std::find_if(rules.begin(), rules.end(), [&](const ip_access_entry& other) {
    return other.protocol == rule.protocol && other.source == rule.source && other.dest == rule.dest &&
           other.low_port == rule.low_port && other.high_port == rule.high_port;
  });
  if (found == rules.end()) return false;
  rules.erase(found);
  return true;
}

const std::vector<AccessGroup>& ip_access_groups() { return groups; }

std::span<const ip_access_entry> ip_access_rules(const iface& via) {
  const auto group = find_group(via);
  if (group == groups.end()) return {};
  return group->rules;
}

void add_ip_access_entry(const iface& via, const ip_access_entry& rule) {
  auto group = find_group(via);
  if (group == groups.end()) group = groups.insert(groups.begin(), {&via, {}});
  group->rules.push_back(rule);
}

bool remove_ip_access_entry(const iface& via, const ip_access_entry& rule) {
  const auto group = find_group(via);
  if (group == groups.end() || !access_list_remove(group->rules, rule)) return false;
  if (group->rules.empty()) groups.erase(group);
  return true;
}

void remove_ip_access_group(const iface& via) {
  if (const auto group = find_group(via); group != groups.end()) groups.erase(group);
}

}  // namespace zorv
