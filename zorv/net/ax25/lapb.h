#pragma once

#include "zorv/net/ax25/ax25.h"

/// The link state machine, for the other files of this folder.
///
/// Its frames are sent under a `NoWait`, so that only an upcall can let another process at a link. Each
/// step of the machine therefore brings the link into a consistent state first, and makes its upcalls last.
namespace zorv {

/// Takes a frame other than UI, from its control byte on. May yield, and may free the link.
void ax25_lapb_input(AXCB& link, CmdRsp cmdrsp, Packet frame);

/// Tells the link's owner of a change. May yield, and may free the link.
void ax25_set_state(AXCB& link, Ax25State state);
void ax25_end_link(AXCB& link, Ax25Reason reason);

/// Send SABM or DISC, and change the state. May yield, and may free the link.
void ax25_establish(AXCB& link);
void ax25_disconnect(AXCB& link);

/// The timers' functions. T2 runs `ax25_lapb_output`.
void ax25_t1_expired(AXCB& link);
void ax25_t3_expired(AXCB& link);
void ax25_t4_expired(AXCB& link);

// None of the rest waits.

/// Sends a frame without information. An S frame carries V(R).
void ax25_send_control(AXCB& link, CmdRsp cmdrsp, FrameType type, bool poll_final = false);

/// Sends the I frames that the window allows, and any acknowledgement that they did not carry.
void ax25_lapb_output(AXCB& link);

/// The same after T2, so that one transmission can answer several frames.
void ax25_output_kick(AXCB& link);

void ax25_poll(AXCB& link);
void ax25_clear_exceptions(AXCB& link);

/// Starts the round-trip estimate from the interface's `irtt`.
void ax25_reset_round_trip(AXCB& link);

/// The frame that was being timed has been acknowledged.
void ax25_sample_round_trip(AXCB& link);

/// Sets T4, which the operator gives in seconds.
void ax25_set_idle_limit(AXCB& link, uint32_t seconds);

inline bool receiver_busy(const AXCB& link) { return link.rxq.length() >= link.window; }
inline FrameType receiver_status(const AXCB& link) {
  return receiver_busy(link) ? FrameType::rnr : FrameType::rr;
}

inline uint8_t next_sequence(uint8_t number) { return (number + 1) & sequence_mask; }
inline uint8_t oldest_unacknowledged(const AXCB& link) { return (link.vs - link.unack) & sequence_mask; }

inline void timer_keep_running(timer_record& timer) {
  if (!timer_running(timer)) timer_start(timer);
}

}  // namespace zorv
