// The tcp command: settings, and what the operator does to a connection.

#include <cstdlib>
#include <string>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/tcp/display.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/net/tcp/round_trip.h"

namespace mirt {
namespace {

/// The record that the operator named, or null once told that it is none.
TCB* named_record(const std::string& word, bool quiet_failure = false) {
  TCB* tcb = tcp_find_handle(parse_hex_text(word));
  if (!tcb && !quiet_failure) out_put_string("Not a valid control block\n");
  return tcb;
}

int tcp_close_command(Args argv) {
  TCB* tcb = named_record(argv[1]);
  if (!tcb) return 1;
  tcp_close_connection(tcb);
  return 0;
}

int tcp_kick_command(Args argv) {
  TCB* tcb = named_record(argv[1]);
  if (!tcb) return 1;
  tcp_force_retransmit(tcb);
  return 0;
}

int tcp_reset_command(Args argv) {
  TCB* tcb = named_record(argv[1]);
  if (!tcb) return 1;
  tcp_finish(*tcb, TcpReason::reset);
  return 0;
}

int tcp_rtt_command(Args argv) {
  TCB* tcb = named_record(argv[1]);
  if (!tcb) return 1;
  tcb->srtt = static_cast<uint32_t>(std::atol(argv[2].c_str()));
  return 0;
}

int tcp_irtt_command(Args argv) {
  auto value = static_cast<int32_t>(tcp_irtt);
  const int result = param_set_long(value, "TCP irtt", argv);
  tcp_irtt = static_cast<uint32_t>(value);
  if (argv.size() >= 2) return result;
  // Copied first: showing an address may wait, and a measurement may change the cache meanwhile.
  const auto slots = rtt_cache;
  for (const rtt_cache_slot& slot : slots) {
    if (slot.address == 0) continue;
    if (out_printf("%s: srtt %ld mdev %ld\n", format_address(slot.address).c_str(),
                   static_cast<long>(slot.srtt), static_cast<long>(slot.mdev)) < 0) {
      break;
    }
  }
  return result;
}

int tcp_mss_command(Args argv) { return param_set_unsigned(tcp_mss, "TCP MSS", argv); }
int tcp_retry_command(Args argv) { return param_set_short(tcp_retries, "TCP retry", argv); }
int tcp_syndata_command(Args argv) { return param_set_bool(tcp_syndata, "TCP syn+data piggybacking", argv); }
int tcp_trace_command(Args argv) { return param_set_bool(tcp_trace, "TCP trace", argv); }
int tcp_window_command(Args argv) { return param_set_unsigned(tcp_window, "TCP window", argv); }

int tcp_status_command(Args argv) {
  if (argv.size() < 2) return tcp_listing();
  if (const TCB* tcb = named_record(argv[1])) show_tcp_control_block(*tcb);
  return 0;
}

constexpr command_row<> tcp_commands[] = {
    {"close", tcp_close_command, as_call, 2, "tcp close <tcb>"},
    {"irtt", tcp_irtt_command},
    {"kick", tcp_kick_command, as_call, 2, "tcp kick <tcb>"},
    {"mss", tcp_mss_command},
    {"reset", tcp_reset_command, as_call, 2, "tcp reset <tcb>"},
    {"retry", tcp_retry_command},
    {"rtt", tcp_rtt_command, as_call, 3, "tcp rtt <tcb> <val>"},
    {"status", tcp_status_command},
    {"syndata", tcp_syndata_command},
    {"trace", tcp_trace_command},
    {"window", tcp_window_command},
    {nullptr},
};

}  // namespace

int tcp_command(Args argv) { return subcommand_dispatch(tcp_commands, argv); }

}  // namespace mirt
