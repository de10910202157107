#include "zorv/net/ppp/commands.h"

#include "platform/machine.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/files/users.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ppp/link.h"
#include "zorv/net/ppp/option_commands.h"

namespace zorv {
namespace {

int close_machine_command(Args, ppp_machine* machine) {
  const NoWait whole_event;
  machine->mode = PppOpenMode::none;
  ppp_machine_close(*machine);
  return 0;
}

int listen_command(Args, ppp_machine* machine) {
  const NoWait whole_event;
  machine->mode = PppOpenMode::passive;
  ppp_machine_start(*machine);
  return 0;
}

void make_active(ppp_machine& machine) {
  machine.mode = PppOpenMode::active;
  if (machine.state == PppState::closed) machine.state = PppState::listen;
}

/// It begins at once if the layer below is up, and otherwise when that is.
int open_command(Args, ppp_machine* machine) {
  const NoWait whole_event;
  const ppp_control_block& link = machine->link;
  make_active(*machine);
  if (machine == &link.lcp ? link.phase != PppPhase::dead : link.phase == PppPhase::network)
    ppp_machine_start(*machine);
  return 0;
}

/// Says so when it is not above 0.
std::optional<int> positive_argument(const char* what, const std::string& word) {
  const int value = parse_decimal(word);
  if (value > 0) return value;
  out_printf("%s %s (%d) must be > 0\n", what, word.c_str(), value);
  return std::nullopt;
}

int timeout_command(Args argv, ppp_machine* machine) {
  if (argv.size() < 2) {
    out_printf("%u\n", timer_duration_ms(machine->timer) / 1000);
    return 0;
  }
  const auto seconds = positive_argument("Timeout value", argv[1]);
  if (!seconds) return -1;
  timer_set_ms(machine->timer, seconds_to_ms(*seconds));
  return 0;
}

template <int ppp_machine::*count>
int try_count_command(Args argv, ppp_machine* machine) {
  if (argv.size() < 2) {
    out_printf("%d\n", machine->*count);
    return 0;
  }
  const auto value = positive_argument("Value", argv[1]);
  if (!value) return -1;
  machine->*count = *value;
  return 0;
}

constexpr command_row<ppp_machine> try_commands[] = {
    {"configure", try_count_command<&ppp_machine::try_configure>},
    {"failure", try_count_command<&ppp_machine::try_failure>},
    {"terminate", try_count_command<&ppp_machine::try_terminate>},
};

int try_command(Args argv, ppp_machine* machine) { return subcommand_dispatch(try_commands, argv, machine); }

int pap_user_command(Args argv, ppp_machine* machine) {
  PapData& pap = machine->link.pap_data;
  if (argv.size() < 2) {
    out_printf("%s\n", pap.username.empty() ? "None" : pap.username.c_str());
    return 0;
  }
  pap.username = equal_nocase(argv[1], "none") ? "" : argv[1];
  pap.password.clear();
  if (pap.username.empty()) return 0;
  if (argv.size() > 2) {
    pap.password = argv[2];
  } else if (const auto user = ppp_user_lookup(pap.username);
             user && (user->permissions & ppp_permission::lends_password)) {
    pap.password = user->password;
  }
  return 0;
}

constexpr command_row<ppp_machine> lcp_commands[] = {
    {"close", close_machine_command},
    {"listen", listen_command},
    {"local", lcp_local_command},
    {"open", open_command},
    {"remote", lcp_remote_command},
    {"timeout", timeout_command},
    {"try", try_command},
};

constexpr command_row<ppp_machine> ipcp_commands[] = {
    {"close", close_machine_command}, {"listen", listen_command},  {"local", ipcp_local_command},
    {"open", open_command},           {"pool", ipcp_pool_command}, {"remote", ipcp_remote_command},
    {"timeout", timeout_command},     {"try", try_command},
};

constexpr command_row<ppp_machine> pap_commands[] = {
    {"timeout", timeout_command},
    {"try", try_command},
    {"user", pap_user_command},
};

int ppp_ipcp_command(Args argv, ppp_control_block* link) {
  return subcommand_dispatch(ipcp_commands, argv, &link->ipcp);
}
int ppp_lcp_command(Args argv, ppp_control_block* link) {
  return subcommand_dispatch(lcp_commands, argv, &link->lcp);
}
int ppp_pap_command(Args argv, ppp_control_block* link) {
  return subcommand_dispatch(pap_commands, argv, &link->pap);
}

int ppp_quick_command(Args, ppp_control_block* link) {
  LcpOptions& frames = link->lcp_data.local.want;
  frames.accm = 0;
  frames.magic = pc::secure_random() | 1;
  frames.negotiate |= option_bit(lcp_option::accm) | option_bit(lcp_option::magic) |
                      option_bit(lcp_option::acfc) | option_bit(lcp_option::pfc);

  IpcpOptions& ip = link->ipcp_data.local.want;
  ip.compression = usual_compression;
  ip.negotiate |= option_bit(ipcp_option::compression);
  make_active(link->ipcp);
  return 0;
}

int ppp_trace_command(Args argv, ppp_control_block* link) {
  return param_set_int(link->trace, "PPP tracing", argv);
}

constexpr command_row<ppp_control_block> ppp_commands[] = {
    {"ipcp", ppp_ipcp_command},   {"lcp", ppp_lcp_command},     {"pap", ppp_pap_command},
    {"quick", ppp_quick_command}, {"trace", ppp_trace_command},
};

}  // namespace

int ppp_command(Args argv) {
  if (argv.size() < 2) {
    out_put_string("ppp <iface> required\n");
    return -1;
  }
  const iface* port = find_iface_by_name(argv[1]);
  if (!port || port->link_type != LinkClass::ppp || !port->link_block) {
    out_printf(port ? "%s: not a PPP interface\n" : "%s: Interface unknown\n", argv[1].c_str());
    return -1;
  }
  if (argv.size() > 2) return subcommand_dispatch(ppp_commands, argv.subspan(1), port->link_block.get());
  out_put_string(ppp_status_text(*port->link_block));
  return 0;
}

}  // namespace zorv
