// The settings that belong to the station as a whole.

#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/net/dns/resolver.h"

namespace zorv {
namespace {

constexpr size_t convers_hostname_length = 10;

void set_hostname(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  station.hostname = name;
  if (station.convers_hostname.empty()) {
    const std::string_view head = name.substr(0, convers_hostname_length);
    station.convers_hostname = head.substr(0, head.rfind('.'));
  }
}

int take_hostname_from(uint32_t address) {
  const auto name = lookup_host_name(address, false);
  if (!name) {
    out_put_string("Interface address not resolved\n");
    return 1;
  }
  set_hostname(*name);
  out_printf("Hostname set to %s\n", station.hostname.c_str());
  return 0;
}

}  // namespace

int hostname_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", station.hostname.c_str());
    return 0;
  }
  if (const iface* named = find_iface_by_name(argv[1])) return take_hostname_from(named->addr);
  set_hostname(argv[1]);
  return 0;
}

int motd_command(Args argv) {
  if (argv.size() > 2) {
    out_put_string("Usage: motd \"<your message>\"\n");
    return 1;
  }
  if (argv.size() == 2) {
    station.motd = argv[1].empty() ? "" : argv[1] + '\n';
  } else {
    out_printf("%s", station.motd.c_str());
  }
  return 0;
}

int attended_command(Args argv) { return param_set_bool(station.attended, "Attended flag", argv); }

int third_party_command(Args argv) {
  return param_set_bool(station.third_party, "Third-Party mail flag", argv);
}

int prompt_command(Args argv) { return param_set_bool(station.prompt, "prompt", argv); }

int log_command(Args argv) { return param_set_bool(logging, "disk logging", argv); }

}  // namespace zorv
