#include "zorv/services/mail/address.h"

#include <algorithm>

#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/ip.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/delivery.h"

namespace zorv {
namespace {

/// Its last part becomes the name of a file, so that cannot be empty.
bool can_name_area(std::string_view name) {
  const std::string path = to_path_form(name);
  return !path.empty() && path.back() != '/' &&
         std::all_of(path.begin(), path.end(), [](char c) { return c == '/' || valid_filename_char(c); });
}

}  // namespace

bool is_own_address(uint32_t address) { return address != 0 && find_iface_by_address(address) != nullptr; }

AddressClass classify_address(std::string& address) {
  if (address.starts_with('!')) return AddressClass::refused;

  if (const size_t at = address.rfind('@'); at != address.npos) {
    const std::string host = address.substr(at + 1);
    if (!equal_nocase(host, station.hostname)) {
      const uint32_t route = smtp_route_lookup(host);
      if (route == 0) return delivery_settings.queue_mode ? AddressClass::local : AddressClass::refused;
      if (!is_own_address(route)) return AddressClass::remote;
    }
    address.erase(at);
  }
  if (delivery_settings.queue_mode) return AddressClass::local;

  if (const size_t percent = address.rfind('%'); percent != address.npos) {
    address[percent] = '@';
    return smtp_route_lookup(address.substr(percent + 1)) != 0 ? AddressClass::remote : AddressClass::refused;
  }
  return can_name_area(address) ? AddressClass::local : AddressClass::refused;
}

uint32_t smtp_route_lookup(std::string_view host) {
  smtp_trace(SmtpTrace::routes, "Route lookup for = %s\n", std::string(host).c_str());
  const uint32_t resolved = host.empty() ? 0 : lookup_host_address(host);
  if (host.empty() || is_own_address(resolved)) {
    smtp_trace(SmtpTrace::routes, "Local mail\n");
    // The interfaces may have been given addresses of their own, and none of them the default.
    return host.empty() || is_own_address(default_ip_address) ? default_ip_address : resolved;
  }

  uint32_t route = 0;
  if (smtp_settings.usemx) {
    route = lookup_mail_host(host);
    smtp_trace(SmtpTrace::routes, "MX lookup returned = %s\n",
               traced_address(SmtpTrace::routes, route).c_str());
  }
  if (route == 0) route = resolved != 0 ? resolved : smtp_settings.gateway;
  smtp_trace(SmtpTrace::routes, "Address resolver returned = %s\n",
             traced_address(SmtpTrace::routes, resolved).c_str());
  smtp_trace(SmtpTrace::routes, "Mailroute returned = %s\n",
             traced_address(SmtpTrace::routes, route).c_str());
  return route;
}

}  // namespace zorv
