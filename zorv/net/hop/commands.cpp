#include "zorv/net/hop/commands.h"

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/getopt.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/hop/hop_check.h"

namespace zorv {
namespace {

constexpr const char* check_usage = "check <host>";
constexpr int most_queries = 5;

int hop_check_command(Args argv) {
  if (!at_console()) return 0;
  bool show_names = true;
  Options options{argv};
  while (const auto letter = getopt(options, "n")) {
    if (*letter == 'n') show_names = false;
  }
  if (options.index >= argv.size()) return command_detail::report_usage(check_usage);
  return hop_check(argv[options.index], show_names);
}

/// A value that is 0 or above `highest` draws the complaint and changes nothing.
int set_limit(uint16_t& setting, const char* label, Args argv, int highest, const std::string& complaint) {
  if (argv.size() < 2) return param_set_unsigned(setting, label, argv);
  const int32_t value = parse_decimal(argv[1]);
  if (value > 0 && value <= highest) {
    setting = static_cast<uint16_t>(value);
  } else {
    out_put_string(complaint);
  }
  return 0;
}

int hop_maxttl_command(Args argv) {
  return set_limit(hop_settings.maxttl, "Max attempts to reach host", argv, UINT8_MAX,
                   "Must be  0 < x <= 255\n");
}

int hop_maxwait_command(Args argv) {
  return set_limit(hop_settings.maxwait, "# secs to wait for reply to query", argv, UINT16_MAX,
                   "Must be > 0\n");
}

int hop_queries_command(Args argv) {
  return set_limit(hop_settings.queries, "# queries each attempt", argv, most_queries,
                   strprintf("Must be  0 < x <= %d\n", most_queries));
}

int hop_trace_command(Args argv) { return param_set_bool(hop_settings.trace, "HOPCHECK tracing", argv); }

constexpr command_row<> hop_commands[] = {
    {"check", hop_check_command, 2048, 2, check_usage},
    {"maxttl", hop_maxttl_command},
    {"maxwait", hop_maxwait_command},
    {"queries", hop_queries_command},
    {"trace", hop_trace_command},
};

}  // namespace

int hop_command(Args argv) { return subcommand_dispatch(hop_commands, argv); }

}  // namespace zorv
