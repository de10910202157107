#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ip/icmp.h"

namespace zorv {
namespace {

int icmp_echo_command(Args argv) {
  return param_set_bool(icmp_settings.echo, "ICMP echo response accept", argv);
}

int icmp_quench_command(Args argv) {
  return param_set_bool(icmp_settings.quench, "Mem Low Source Quench", argv);
}

int icmp_status_command(Args) {
  out_put_string(mib_halves_text(icmp_mib.rows));
  return 0;
}

int icmp_timeexceed_command(Args argv) {
  return param_set_bool(icmp_settings.timeexceed, "Ttl time exceed reply", argv);
}

int icmp_trace_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("ICMP Tracing is %d\n", static_cast<int>(icmp_settings.trace));
    return 0;
  }
  const char mode = argv[1][0];
  if (mode < '0' || mode > '2') {
    out_put_string("Trace modes are: 0|1|2\n");
    return -1;
  }
  icmp_settings.trace = static_cast<IcmpTrace>(mode - '0');
  return 0;
}

constexpr command_row<> icmp_commands[] = {
    {"echo", icmp_echo_command},     {"quench", icmp_quench_command},
    {"status", icmp_status_command}, {"timeexceed", icmp_timeexceed_command},
    {"trace", icmp_trace_command},
};

}  // namespace

int icmp_command(Args argv) { return subcommand_dispatch(icmp_commands, argv); }

}  // namespace zorv
