/*
 * Implements the `tcp` command and its per-interface form. Both hand their words to a table of
 * subcommands, together with the parameters to work on: the general `tcp_settings`, or those of
 * one interface. The setters therefore serve both tables and change only what they are given.
 * Commands for a single connection take the block's handle and look it up with `require_block`.
 */
#include "zorv/net/tcp/commands.h"

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/tcp/access.h"
#include "zorv/net/tcp/display.h"
#include "zorv/net/tcp/engine.h"
#include "zorv/net/tcp/round_trip.h"

namespace zorv {
namespace {

int set_blimit(Args argv, tcp_parameters* params) {
  return param_set_int(params->blimit, "backoff limit", argv);
}

// New blocks start from this estimate through `tcp_load_rtt`; those already open keep theirs.
int set_irtt(Args argv, tcp_parameters* params) {
  return param_set_long(params->irtt, "TCP default irtt", argv);
}

int set_maxwait(Args argv, tcp_parameters* params) {
  return param_set_long(params->maxwait, "max. retry wait (ms)", argv);
}

// `tcp_set_mss` brings the value into range when a block takes it over, so a block may use less
// than what is stored here.
int set_mss(Args argv, tcp_parameters* params) { return param_set_unsigned(params->mss, "TCP MSS", argv); }

int set_retries(Args argv, tcp_parameters* params) {
  return param_set_int(params->retries, "max. retries", argv);
}

int set_syndata(Args argv, tcp_parameters* params) {
  return param_set_bool(params->syndata, "TCP syn+data piggybacking", argv);
}

// Applies to connections opened with a window of 0, which leaves the choice to the settings.
int set_window(Args argv, tcp_parameters* params) {
  return param_set_unsigned(params->window, "TCP window", argv);
}

// The first letter decides, in either case: "exp" and "E" both mean exponential. Any other word
// leaves the setting alone and returns -1.
int param_set_timertype(Args argv, tcp_parameters* params) {
  if (argv.size() < 2) {
    out_printf("Tcp timer type is %s\n", params->timertype == TcpBackoff::linear ? "linear" : "exponential");
  } else if (starts_with_nocase(argv[1], "e")) {
    params->timertype = TcpBackoff::exponential;
  } else if (starts_with_nocase(argv[1], "l")) {
    params->timertype = TcpBackoff::linear;
  } else {
    out_put_string("use: tcp timertype [linear|exponential]\n");
    return -1;
  }
  return 0;
}

int irtt_command(Args argv, tcp_parameters* params) {
  set_irtt(argv, params);
  // With a value the command only sets; without one it goes on to list the measured hosts.
  if (argv.size() > 1) return 0;
  // Printing may wait while connections update the cache, so the list is made from a copy.
  const auto hosts = rtt_cache;
  for (const HostRoundTrip& host : hosts) {
    // Address 0 marks an entry not in use.
    if (host.address == 0) continue;
    if (out_printf("%s: srtt %u mdev %u\n", format_address(host.address).c_str(), host.srtt, host.mdev) < 0)
      break;
  }
  return 0;
}

int trace_command(Args argv) { return param_set_bool(tcp_trace, "TCP state tracing", argv); }

/// Complains when the word is not the handle of a block. May wait then.
TCB* require_block(const std::string& word) {
  // The handle is read as hexadecimal and looked up among the live blocks, so an old one yields
  // null and not a dangling pointer.
  TCB* tcb = tcp_block_valid(parse_hex_long(word));
  if (!tcb) out_put_string("Not a valid control block\n");
  return tcb;
}

int kick_command(Args argv) {
  // `argv[1]` exists because the table demands two words, the subcommand's own name included.
  TCB* tcb = require_block(argv[1]);
  if (!tcb) return 1;
  tcp_force_retransmit(*tcb);
  return 0;
}

int reset_command(Args argv) {
  TCB* tcb = require_block(argv[1]);
  if (!tcb) return 1;
  tcp_abort_connection(*tcb);
  return 0;
}

int rtt_command(Args argv) {
  TCB* tcb = require_block(argv[1]);
  if (!tcb) return 1;
  // Replaces the mean only; the deviation stays, and the next measured round trip moves both on
  // from there.
  tcb->srtt = static_cast<uint32_t>(parse_decimal(argv[2]));
  return 0;
}

/// No timer ends FIN wait 2, so a peer that vanished there leaves a block for ever.
int clean_command(Args) {
  for (const Weak<TCB>& tcb : tcp_blocks().snapshot()) {
    // Tested again for each block, since aborting an earlier one may have removed it.
    if (tcb && tcb->state == TcpState::fin_wait_2) tcp_abort_connection(*tcb);
  }
  return 0;
}

int status_command(Args argv) {
  // Listeners appear in the summary only on request, by a word that starts with "a".
  const bool with_listeners = argv.size() > 1 && starts_with_nocase(argv[1], "a");
  if (argv.size() == 1 || with_listeners) {
    show_tcp_summary(with_listeners);
  } else if (const TCB* tcb = require_block(argv[1])) {
    show_tcp_control_block(*tcb);
  }
  return 0;
}

int tcp_view_command(Args argv) {
  // Bytes are the default view, so a bare command and "b" do the same.
  if (argv.size() < 2 || argv[1].starts_with('b')) {
    show_tcp_view(TcpView::bytes);
  } else if (argv[1].starts_with('t')) {
    show_tcp_view(TcpView::timers);
  } else {
    out_put_string("Use: tcp view <bytes|timers>\n");
  }
  return 0;
}

// The number in a row is the least count of words, the subcommand's name included: `rtt` needs 3,
// for its name, the block and the value. Handlers that index `argv` without a test rely on it.
constexpr command_row<tcp_parameters> tcp_commands[] = {
    {"access", tcp_access_command},
    {"blimit", set_blimit},
    {"clean", clean_command},
    {"irtt", irtt_command},
    {"kick", kick_command, as_call, 2, "tcp kick <tcb>"},
    {"maxwait", set_maxwait},
    {"mss", set_mss},
    {"reset", reset_command, as_call, 2, "tcp reset <tcb>"},
    {"retries", set_retries},
    {"rtt", rtt_command, as_call, 3, "tcp rtt <tcb> <val>"},
    {"status", status_command},
    {"syndata", set_syndata},
    {"timertype", param_set_timertype},
    {"trace", trace_command},
    {"view", tcp_view_command},
    {"window", set_window},
};

// Holds only what an interface can have for itself. Its `irtt` is the plain setter, because the
// list of measured hosts belongs to no interface.
constexpr command_row<tcp_parameters> iface_commands[] = {
    {"blimit", set_blimit},
    {"irtt", set_irtt},
    {"maxwait", set_maxwait},
    {"mss", set_mss},
    {"retries", set_retries},
    {"syndata", set_syndata},
    {"timertype", param_set_timertype},
    {"window", set_window},
};

}  // namespace

int tcp_command(Args argv) { return subcommand_dispatch(tcp_commands, argv, &tcp_settings); }

int ifconfig_tcp_command(Args argv, iface* target) {
  // Without an interface there are no parameters to change, so nothing happens and 0 is returned.
  return target ? subcommand_dispatch(iface_commands, argv, &tcp_parameters_of(target)) : 0;
}

}  // namespace zorv
