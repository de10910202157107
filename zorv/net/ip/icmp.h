#pragma once

#include <cstdint>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ip/icmp_header.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/ip/mib.h"

namespace zorv {

/// Which of the errors that arrive are shown on the console.
enum class IcmpTrace { off = 0, all = 1, without_quench = 2 };

struct IcmpSettings {
  bool echo = true;        ///< show the replies to one-shot pings
  bool quench = true;      ///< the router says so when it drops for lack of memory
  bool timeexceed = true;  ///< and when a time to live runs out
  IcmpTrace trace = IcmpTrace::off;
};
extern IcmpSettings icmp_settings;

enum class IcmpMib {
  in_msgs = 1,
  in_errors,
  in_dest_unreachs,
  in_time_excds,
  in_parm_probs,
  in_src_quenchs,
  in_redirects,
  in_echos,
  in_echo_reps,
  in_timestamps,
  in_timestamp_reps,
  out_msgs = 14,
  out_dest_unreachs = 16,
  out_time_excds,
  out_parm_probs,
  out_src_quenchs,
  out_echos = 21,
  out_echo_reps,
};
extern MibTable<IcmpMib, 26> icmp_mib;

/// May yield.
void handle_icmp_message(iface* from, const ip_header& ip, Packet message, bool broadcast);

/// Tells the source of a datagram what was wrong with it; `data` is what follows its IP header. Returns
/// -1, and sends nothing, when the datagram is an ICMP error itself. Link broadcasts are for the caller to
/// leave out. Never waits.
///
///     send_icmp_error(ip, data, {IcmpType::unreachable, icmp_code::port_unreachable});
int send_icmp_error(const ip_header& ip, const Packet& data, const icmp_header& error);

}  // namespace zorv
