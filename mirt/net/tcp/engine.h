#pragma once

#include <cstdint>

#include "mirt/net/ip/mib.h"
#include "mirt/net/tcp/tcp.h"

/// What the files of TCP share among themselves: the list of records, the state change, the settings,
/// the counters, and the calls of input, output and the timer to one another.
namespace mirt {

// The records and their states: control_block.cpp.

/// The number that displays show for a record, and that commands name it by.
uint32_t tcp_handle(const TCB& tcb);

/// The newest first.
extern TCB* tcb_list;

/// The record of a handle that the operator typed, when it is on the list.
TCB* tcp_find_handle(uint32_t handle);

/// The record of the connection, or a new one in Closed at the front of the list, which starts from what
/// the round-trip cache knows of its peer. Null when the heap has no room. In mirt4 it may wait for
/// memory.
TCB* tcp_new_control_block(const tcp_connection& conn);

/// Stores the state, counts it, traces it, and tells the user. The state upcall of Closed frees the
/// record. May yield.
void tcp_change_state(TCB& tcb, TcpState state);

/// Ends the connection: the timer stops, the segments that came early go and the state becomes Closed.
/// The record is gone on return. May yield.
void tcp_finish(TCB& tcb, TcpReason reason);

/// Picks the initial sequence number and counts the SYN, to be sent by the next transmission.
void tcp_start_syn(TCB& tcb);

/// The mss that a segment size given by a setting or a peer becomes in use: at least 1.
constexpr uint16_t tcp_usable_mss(long mss) {
  return static_cast<uint16_t>(mss < 1 ? 1 : mss > 65535 ? 65535 : mss);
}

/// The settings of `tcp`. The defaults suit a radio channel; an Ethernet wants an mss of 1460, a window
/// of 29200 and an irtt of 200 ms.
extern uint16_t tcp_window;
extern int16_t tcp_retries;  ///< 0 or less never gives up
extern uint16_t tcp_mss;
extern uint32_t tcp_irtt;  ///< ms
extern bool tcp_trace;
extern bool tcp_syndata;

enum class TcpMib {
  rto_algorithm = 1,
  rto_min,
  rto_max,
  max_conn,
  active_opens,
  passive_opens,
  attempt_fails,
  estab_resets,
  curr_estab,
  in_segs,
  out_segs,
  retrans_segs,
  unnamed,
  in_errs,
  out_rsts,
};
extern MibTable<TcpMib, 15> tcp_mib;

// Arrival: input.cpp.

/// Answers a segment that came from `ip.source` to `ip.dest` with a reset, in the datagram's type of
/// service. A segment that is itself a reset goes unanswered.
void tcp_send_reset_reply(const ip_header& ip, const tcp_header& segment);

/// Time wait lasts this long after the last segment that came in it.
constexpr uint32_t tcp_time_wait_ms = 30'000;

// The receive window: window.cpp.

/// The sequence numbers that a segment takes: its data, a SYN and a FIN.
inline uint32_t tcp_segment_span(const tcp_reseq_node& segment) {
  return segment.length + segment.header.flags.syn + segment.header.flags.fin;
}

/// Cuts the segment to the receive window: 0, or -1 when nothing of it lies there, and it is gone.
int tcp_trim_segment(TCB& tcb, tcp_reseq_node& segment);

/// Holds a segment for later, in sequence order, behind any of the same sequence number. The queue holds
/// at most a window of bytes: a peer could otherwise send the same segment until the heap is spent.
void tcp_add_reseq(TCB& tcb, tcp_reseq_node segment);

/// The first held segment when it is due: not after `rcv.nxt`.
bool tcp_get_reseq(TCB& tcb, tcp_reseq_node& segment);

// Acknowledgements: acknowledge.cpp.

/// Takes the acknowledgement and the window of a segment. May yield.
void tcp_process_ack(TCB& tcb, const tcp_header& segment, uint32_t length);

// Sending: output.cpp.

/// Sends every segment that the windows and the state allow, or that is owed. Never waits.
void tcp_transmit(TCB& tcb);

// The timer: timer.cpp.

/// Sets the timer's time from the estimates and the backoff and starts it unless it runs; the round trip
/// of the segment at `snd.ptr` is timed unless one is timed already.
void tcp_arm_timer(TCB& tcb);

/// 2 to the power of the backoff count, which counts as at most 31.
uint32_t tcp_backoff_multiplier(uint16_t backoff);

/// The expiry of a record's timer: a retransmission with backoff, or the end of Time wait. Never waits.
void tcp_timer_fired(TCB& tcb);

}  // namespace mirt
