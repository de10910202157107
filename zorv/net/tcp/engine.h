#pragma once

#include "zorv/net/control_block_list.h"
#include "zorv/net/ip/mib.h"
#include "zorv/net/tcp/parameters.h"
#include "zorv/net/tcp/tcp.h"

/// What the files of TCP share among themselves.
///
/// Sending only queues for IP, so the upcalls are the only places where another process can run. A call
/// that makes one says "may yield": the block is consistent before it, and may be gone after it.
namespace zorv {

enum class TcpMib {
  active_opens = 5,
  passive_opens,
  attempt_fails,
  estab_resets,
  curr_estab,
  in_segs,
  out_segs,
  retrans_segs,
  in_errs = 14,
  out_rsts,
};
extern MibTable<TcpMib, 15> tcp_mib;

inline const tcp_parameters& tcp_params(const TCB& tcb) { return tcp_parameters_of(tcb.tuned_by); }

// The blocks and their states: control_block.cpp.

const ControlBlockList<TCB>& tcp_blocks();
TCB* tcp_find_control_block(const tcp_connection& conn);

/// The block that has a handle which the operator typed, or null.
TCB* tcp_block_valid(uint32_t handle);

/// Gives fresh memory its key, its timer and a place in the list. Null without memory or a free handle.
TCB* tcp_new_control_block(Owned<TCB> block, const tcp_connection& conn);

/// Whether no more data can come: the peer's FIN has been taken, or the connection is over.
bool tcp_peer_has_finished(const TCB& tcb);

/// Sets the segment size, within what a datagram can carry.
void tcp_set_mss(TCB& tcb, int mss);

/// Chooses the first sequence number and queues the SYN.
void tcp_start_syn(TCB& tcb);

/// Both may yield.
void tcp_change_state(TCB& tcb, TcpState state);
void tcp_finish(TCB& tcb, TcpCloseReason reason);

/// Tells the user how much more it may queue. May yield.
void tcp_report_room(TCB& tcb);

// The receive window: window.cpp.

/// Cuts the segment down to what lies in the window. False when nothing of it does.
bool tcp_trim_segment(TCB& tcb, TcpSegment& segment);

/// Holds a segment until those before it have come, if there is room; and gives out the next that is due.
void tcp_add_resequence(TCB& tcb, TcpSegment segment);
std::optional<TcpSegment> tcp_take_resequence(TCB& tcb);

// Sending: output.cpp.

/// Sends every segment that the block's state allows or requires.
void tcp_transmit(TCB& tcb);

/// Answers a segment that came over `conn` with a reset, unless it was one.
void tcp_send_reset_reply(const tcp_connection& conn, uint8_t tos, const tcp_header& received);

// Acknowledgements and congestion control: acknowledge.cpp.

/// Takes the acknowledgement and the window from a segment. May yield.
void tcp_process_ack(TCB& tcb, const TcpSegment& segment);

/// The path is congested: go back to one segment at a time, and to half the pace after that.
void tcp_slow_down(TCB& tcb);

// The timer: timer.cpp.

/// Brings the timer's duration up to date, and starts it unless it runs.
void tcp_arm_retransmission(TCB& tcb);

/// May yield.
void tcp_timer_fired(TCB& tcb);

}  // namespace zorv
