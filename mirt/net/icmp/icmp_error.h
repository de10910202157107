#pragma once

#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/icmp/icmp_header.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/ip/mib.h"

/// ICMP (RFC 792): the counters, and the error messages that IP, UDP and the router ask for.
namespace mirt {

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
  in_addr_masks,
  in_addr_mask_reps,
  out_msgs,
  out_errors,
  out_dest_unreachs,
  out_time_excds,
  out_parm_probs,
  out_src_quenchs,
  out_redirects,
  out_echos,
  out_echo_reps,
  out_timestamps,
  out_timestamp_reps,
  out_addr_masks,
  out_addr_mask_reps,
};
extern MibTable<IcmpMib, 26> icmp_mib;

/// Answers the source of a datagram, of which `data` is what followed its header, with an error that
/// quotes the header and the first 8 bytes of the data. `extra` is the MTU of "fragmentation needed",
/// the gateway of a redirect, the pointer of a parameter problem, or the id and sequence of a query.
/// Never about an ICMP error. Returns what `ip_transmit` returns, or -1. The caller decides about link
/// broadcasts.
int send_icmp_error(const ip_header& offending, const Packet& data, uint8_t type, uint8_t code,
                    uint32_t extra = 0);

}  // namespace mirt
