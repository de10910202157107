#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Host names and addresses, from the cache, the domain file or a name server.
///
/// Every lookup may wait. During start-up, and where `proc_may_block` is false, no server is asked and
/// the lookup keeps the processor. A query of a server uses, and so cancels, the caller's alarm.
namespace zorv {

struct DnsSettings {
  uint32_t maxwait = 60;  ///< the longest wait for one server, in seconds
  int16_t retries = 2;    ///< rounds through the servers after the first; 0 or less for no limit
  bool subnet = true;     ///< addresses that end in 0 or 255 have names too
  std::string suffix;     ///< ends in a dot, unless empty
  bool trace = false;
  bool translate = false;  ///< addresses are shown as names
  bool verbose = false;    ///< and those names in full
};
inline DnsSettings dns_settings;

/// The address of a name or a dotted quad; 0 when there is none.
uint32_t lookup_host_address(std::string_view name);

/// The name of an address, without a final dot. The short form also lacks the domain.
std::optional<std::string> lookup_host_name(uint32_t address, bool short_form);

/// Every name that is known for an address, in full.
std::vector<std::string> lookup_reverse_records(uint32_t address);

/// The addresses of the host's five best mail exchangers but for `excluded`, the best first.
std::vector<uint32_t> lookup_mail_exchangers(std::string_view name, uint32_t excluded);

/// The best mail exchanger of the host, or else of a wildcard for a domain above it; 0 when there is none.
uint32_t lookup_mail_host(std::string_view name);

/// The data of the name's MB, MG and MR records, each with a final dot. No server is asked.
std::vector<std::string> lookup_mailbox_records(std::string_view name);

/// The name with the suffix, if it needs that, and a final dot.
std::string qualify_host_name(std::string_view name);

/// For shut-down: has the domain file written now, if answers are waiting for that. Never waits.
void dfile_hurry_update();

}  // namespace zorv
