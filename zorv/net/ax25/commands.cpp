// The `ax25` and `ifconfig <interface> ax25` tables. The link parameters have the same rows in both: one
// table works on the defaults and the other on an interface's copy.

#include "zorv/net/ax25/commands.h"

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/segment.h"
#include "zorv/net/ax25/status.h"
#include "zorv/net/ax25/subcommands.h"

namespace zorv {
namespace {

int set_blimit(Args argv, ax25_params* params) { return param_set_long(params->blimit, "blimit", argv); }
int set_irtt(Args argv, ax25_params* params) {
  return param_set_long(params->irtt, "Initial RTT (ms)", argv);
}
int set_maxwait(Args argv, ax25_params* params) {
  return param_set_long(params->maxwait, "retry maxwait", argv);
}
int set_t2(Args argv, ax25_params* params) { return param_set_long(params->t2, "Resptime, T2 (ms)", argv); }
int set_t3(Args argv, ax25_params* params) {
  return param_set_long(params->t3, "Idle poll timer (ms)", argv);
}

int set_t4(Args argv, ax25_params* params) {
  return param_set_long(params->t4, "Link redundancy timer (sec)", argv);
}

int set_maxframe(Args argv, ax25_params* params) {
  return param_set_ranged(params->maxframe, "Window size (frames)", argv, 1, sequence_mask);
}

int set_paclen(Args argv, ax25_params* params) {
  return param_set_ranged(params->paclen, "Max frame length (bytes)", argv, segment_overhead + 1, UINT16_MAX);
}

int set_pthresh(Args argv, ax25_params* params) {
  return param_set_unsigned(params->pthresh, "Poll threshold (bytes)", argv);
}

int set_retries(Args argv, ax25_params* params) {
  return param_set_unsigned(params->retries, "Retry limit", argv);
}

int set_version(Args argv, ax25_params* params) {
  return param_set_unsigned(params->version, "AX25 version", argv);
}

int set_window(Args argv, ax25_params* params) {
  return param_set_unsigned(params->window, "AX25 receive window (bytes)", argv);
}

int set_timertype(Args argv, ax25_params* params) {
  if (argv.size() < 2) {
    constexpr const char* names[] = {"exponential", "linear", "original"};
    out_printf("AX25 timer type is %s\n", names[static_cast<int>(params->timertype)]);
    return 0;
  }
  switch (to_lower(argv[1][0])) {
    case 'e': params->timertype = T1Backoff::exponential; return 0;
    case 'l': params->timertype = T1Backoff::linear; return 0;
    case 'o': params->timertype = T1Backoff::original; return 0;
    default: out_printf("usage: ax25 timertype [original|linear|exponential]\n"); return -1;
  }
}

/// Shows the callsign after the label, or sets it. -1, and no change, for a word that is no callsign.
int set_callsign(Callsign& slot, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s%s\n", label, ax25_addr_to_text(slot).c_str());
    return 0;
  }
  return ax25_parse_addr(argv[1], slot) ? 0 : -1;
}

int set_port_bbscall(Args argv, ax25_params* params) {
  return set_callsign(params->bbscall, "Bbscall ", argv);
}
int set_port_cdigi(Args argv, ax25_params* params) { return set_callsign(params->cdigi, "Cdigi ", argv); }

int set_port_bctext(Args argv, ax25_params* params) {
  if (argv.size() < 2) {
    out_printf("Bctext : %s\n", params->bctext.value_or("").c_str());
  } else if (argv[1].empty()) {
    params->bctext.reset();
  } else {
    params->bctext = argv[1];
  }
  return 0;
}

void build_nrid_prompt() {
  ax25_settings.node_prefix = ax25_addr_to_text(ax25_settings.defaults.bbscall) + " ";
}

int alias_command(Args argv) {
  if (set_callsign(ax25_settings.alias, "", argv) != 0) {
    ax25_settings.alias = {};
    out_printf("can't set alias\n");
    return 1;
  }
  if (argv.size() > 1) build_nrid_prompt();
  return 0;
}

int bbscall_command(Args argv, ax25_params* defaults) {
  const int result = set_callsign(defaults->bbscall, "", argv);
  if (result != 0 || argv.size() < 2) return result;
  for (const auto& port : interfaces()) {
    if (is_ax25(*port) && callsign_empty(port->ax25_params->bbscall))
      port->ax25_params->bbscall = defaults->bbscall;
  }
  return 0;
}

int mycall_command(Args argv, ax25_params* defaults) {
  const int result = set_callsign(ax25_settings.mycall, "", argv);
  if (result != 0 || argv.size() < 2) return result;
  if (callsign_empty(defaults->bbscall)) defaults->bbscall = ax25_settings.mycall;
  build_nrid_prompt();
  return 0;
}

int ttycall_command(Args argv) { return set_callsign(ax25_settings.ttycall, "", argv); }

int bcport_command(Args argv) { return param_set_iface_flag(iface_flag::beacon, argv); }
int digipeat_command(Args argv) { return param_set_iface_flag(iface_flag::digipeat, argv); }
int hport_command(Args argv) { return param_set_iface_flag(iface_flag::ax25_heard, argv); }

int with_link(const std::string& handle, void (*act)(AXCB& link)) {
  AXCB* link = ax25_valid_cb(parse_hex_long(handle));
  if (!link) {
    out_printf("Not a valid control block\n");
    return 1;
  }
  act(*link);
  return 0;
}

int kick_link_command(Args argv) { return with_link(argv[1], ax25_kick); }
int reset_link_command(Args argv) { return with_link(argv[1], ax25_reset); }

int link_status_command(Args argv) {
  if (argv.size() > 1) return with_link(argv[1], [](AXCB& link) { out_put_string(ax25_link_text(link)); });
  out_put_string(ax25_status_text());
  return 0;
}

constexpr command_row<ax25_params> node_commands[] = {
    {"alias", alias_command},
    {"bbscall", bbscall_command},
    {"bc", ax25_bc_command},
    {"bcinterval", ax25_bcinterval_command},
    {"bcport", bcport_command},
    {"blimit", set_blimit},
    {"bctext", ax25_bctext_command},
    {"dest", ax25_dest_command},
    {"digipeat", digipeat_command},
    {"filter", ax25_filter_command},
    {"flush", ax25_flush_command},
    {"heard", ax25_heard_command},
    {"hearddest", ax25_dest_command},
    {"hport", hport_command},
    {"hsize", ax25_hsize_command},
    {"irtt", set_irtt},
    {"kick", kick_link_command, as_call, 2, "ax25 kick <axcb>"},
    {"maxframe", set_maxframe},
    {"maxwait", set_maxwait},
    {"mycall", mycall_command},
    {"paclen", set_paclen},
    {"pthresh", set_pthresh},
    {"reset", reset_link_command, as_call, 2, "ax25 reset <axcb>"},
    {"retries", set_retries},
    {"route", ax25_route_command},
    {"status", link_status_command},
    {"t2", set_t2},
    {"t3", set_t3},
    {"t4", set_t4},
    {"timertype", set_timertype},
    {"ttycall", ttycall_command},
    {"version", set_version},
    {"window", set_window},
};

constexpr command_row<ax25_params> port_commands[] = {
    {"bbscall", set_port_bbscall},
    {"bctext", set_port_bctext},
    {"blimit", set_blimit},
    {"cdigi", set_port_cdigi},
    {"irtt", set_irtt},
    {"maxframe", set_maxframe},
    {"maxwait", set_maxwait},
    {"paclen", set_paclen},
    {"pthresh", set_pthresh},
    {"retries", set_retries},
    {"timertype", set_timertype},
    {"t2", set_t2},
    {"t3", set_t3},
    {"t4", set_t4},
    {"version", set_version},
    {"window", set_window},
};

}  // namespace

int ax25_command(Args argv) { return subcommand_dispatch(node_commands, argv, &ax25_settings.defaults); }

int ifconfig_ax25_command(Args argv, iface* target) {
  if (!is_ax25(*target)) {
    out_printf("not an AX.25 interface\n");
    return 1;
  }
  return subcommand_dispatch(port_commands, argv, target->ax25_params.get());
}

}  // namespace zorv
