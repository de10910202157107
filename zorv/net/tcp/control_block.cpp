/*
 * Owns the list of TCP control blocks and the changes of state they go through. A block is added
 * with default settings, found by connection or handle, and closed by `tcp_finish`, which leaves
 * it in the list until `tcp_discard_control_block`. The state changes here go through
 * `tcp_change_state`, which keeps the MIB counters right and then tells the user. That upcall may
 * discard the block, so callers must not touch it afterwards without a check.
 */
#include <algorithm>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/hooks.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/tcp/engine.h"
#include "zorv/net/tcp/round_trip.h"

namespace zorv {

// The order is that of the MIB's tcp group, by which `TcpMib` indexes the table. The empty row
// keeps the place of the connection table, so that the last two rows keep their numbers.
MibTable<TcpMib, 15> tcp_mib{{{
    {"tcpRtoAlgorithm", 4},  // Van Jacobson's
    {"tcpRtoMin", 0},
    {"tcpRtoMax", UINT32_MAX},
    {"tcpMaxConn", UINT32_MAX},
    {"tcpActiveOpens"},
    {"tcpPassiveOpens"},
    {"tcpAttemptFails"},
    {"tcpEstabResets"},
    {"tcpCurrEstab"},
    {"tcpInSegs"},
    {"tcpOutSegs"},
    {"tcpRetransSegs"},
    {},
    {"tcpInErrs"},
    {"tcpOutRsts"},
}}};

namespace {

using enum TcpState;

// A full segment and its headers must fit one IP datagram: 65535 - 20 - 20 = 65495, which a 16-bit
// `mss` can hold.
constexpr int largest_mss = ip_max_length - ip_header_length - tcp_header_length;

ControlBlockList<TCB> blocks;

bool counts_as_established(TcpState state) { return state == established || state == close_wait; }

void count_transition(TcpState from, TcpState to) {
  const bool ends = to == closed || to == listen;
  if (from == closed && to == syn_sent) ++tcp_mib[TcpMib::active_opens];
  if (from == listen && to == syn_received) ++tcp_mib[TcpMib::passive_opens];
  if (ends && (from == syn_sent || from == syn_received)) ++tcp_mib[TcpMib::attempt_fails];
  // An orderly close passes through FIN wait 1 or last ACK, so a direct jump to closed means that
  // the connection was cut off.
  if (ends && counts_as_established(from)) ++tcp_mib[TcpMib::estab_resets];
  // From established to close wait, the count goes down and up again and ends unchanged.
  if (counts_as_established(from)) --tcp_mib[TcpMib::curr_estab];
  if (counts_as_established(to)) ++tcp_mib[TcpMib::curr_estab];
}

}  // namespace

const char* tcp_state_name(TcpState state) {
  constexpr const char* names[] = {"Closed",      "Listen",     "SYN sent",   "SYN received",
                                   "Established", "FIN wait 1", "FIN wait 2", "Close wait",
                                   "Last ACK",    "Closing",    "Time wait"};
  // Counted from `closed`, so that the enumeration need not start at 0. The names must stay in its
  // order.
  return names[static_cast<int>(state) - static_cast<int>(closed)];
}

const char* tcp_close_reason_name(TcpCloseReason reason) {
  constexpr const char* names[] = {"Normal", "Reset/Refused", "Timeout", "ICMP"};
  return names[static_cast<int>(reason)];
}

const ControlBlockList<TCB>& tcp_blocks() { return blocks; }

TCB* tcp_find_control_block(const tcp_connection& conn) {
  // Both ends must match exactly, so a listener for any peer is found only by its own blank remote
  // end.
  return blocks.find([&](const TCB& tcb) { return tcb.conn == conn; });
}

TCB* tcp_block_valid(uint32_t handle) { return blocks.with_handle(handle); }

TCB* tcp_new_control_block(Owned<TCB> block, const tcp_connection& conn) {
  TCB* tcb = blocks.add(std::move(block));
  if (!tcb) return nullptr;
  tcb->conn = conn;
  // Captures the bare address, so the timer must not run any longer than the block lives.
  tcb->timer.function = [tcb] { tcp_timer_fired(*tcb); };
  tcp_set_mss(*tcb, tcp_settings.mss);
  tcb->cwind = tcb->mss;
  tcp_load_rtt(*tcb, tcp_settings.irtt);
  return tcb;
}

void tcp_discard_control_block(TCB& tcb) { blocks.remove(tcb); }

bool tcp_peer_has_finished(const TCB& tcb) {
  // These states follow the peer's FIN. Closed counts too, so that a reader gets an end of stream
  // and does not wait for ever.
  return tcb.state == close_wait || tcb.state == last_ack || tcb.state == closing || tcb.state == time_wait ||
         tcb.state == closed;
}

void tcp_set_mss(TCB& tcb, int mss) { tcb.mss = static_cast<uint16_t>(std::clamp(mss, 1, largest_mss)); }

void tcp_start_syn(TCB& tcb) {
  // Moves on by 4096 each millisecond and comes round after 2^20 ms, about 17 minutes.
  tcb.iss = {msclock() << 12};
  tcb.snd.una = tcb.snd.nxt = tcb.snd.ptr = tcb.snd.wl2 = tcb.rttseq = tcb.iss;
  // The SYN takes a sequence number and counts as one unit to send.
  ++tcb.sndcnt;
  tcb.force = true;
}

void tcp_change_state(TCB& tcb, TcpState state) {
  const TcpState old_state = std::exchange(tcb.state, state);
  if (tcp_trace) {
    kernel_warn(
        strprintf("TCB %x0008 %s -> %s", tcb.handle, tcp_state_name(old_state), tcp_state_name(state)));
  }
  count_transition(old_state, state);

  const Weak<TCB> alive = &tcb;
  if (tcb.upcalls.s_upcall) tcb.upcalls.s_upcall(tcb, old_state, state);
  // The upcall may have discarded the block or changed its state again, and then the report of
  // room is out of date.
  if (!alive || tcb.state != state) return;
  if (state == syn_received || state == established) tcp_report_room(tcb);
}

void tcp_report_room(TCB& tcb) {
  // Signed, as a user may queue more than the window: 2048 - 2500 reports -452.
  if (tcb.upcalls.t_upcall) tcb.upcalls.t_upcall(tcb, tcb.window - static_cast<int>(tcb.sndcnt));
}

void tcp_finish(TCB& tcb, TcpCloseReason reason) {
  timer_stop(tcb.timer);
  // Set before the state changes, so that the upcall can read why. `rcvq` is left alone, and its
  // data can still be taken after the close.
  tcb.reason = reason;
  tcb.reseq.clear();
  tcp_change_state(tcb, closed);
}

TcpTotals tcp_queue_lengths(const TCB& tcb) {
  const uint32_t sent = tcb.snd.una - tcb.iss;
  const uint32_t received = tcb.rcv.nxt - tcb.irs;
  // Each SYN and FIN has taken a sequence number too.
  switch (tcb.state) {
    case closed: break;
    case listen:
    case syn_sent: return {0, 0};
    case syn_received: return {0, received - 1};
    case established:
    // With `iss` 1000 and `una` 1101, 101 numbers are acknowledged; the SYN was one of them, so
    // 100 bytes were sent.
    case fin_wait_1: return {sent - tcb.synack, received - 1};
    case fin_wait_2: return {sent - 2, received - 1};
    case close_wait:
    case last_ack:
    case closing: return {sent - tcb.synack, received - 2};
    case time_wait: return {sent - 2, received - 2};
  }
  return {sent, received};
}

void tcp_release_memory(bool red) {
  for (const auto& tcb : blocks) {
    buf_compact(tcb->rcvq);
    buf_compact(tcb->sndq);
    // Segments held out of order have not been acknowledged, so the peer will send them again. The
    // other two queues can only be compacted, since their data would be lost for good.
    if (red) tcb->reseq.clear();
    for (const reseq_entry& held : tcb->reseq) buf_compact(held->data);
  }
}

}  // namespace zorv
