#include "zorv/kernel/core/clock.h"
#include "zorv/net/ax25/lapb.h"
#include "zorv/net/ax25/output.h"

namespace zorv {
namespace {

void ax25_cb_send_frame(AXCB& link, CmdRsp cmdrsp, uint8_t control, Packet body) {
  if (!link.iface) return;
  const NoWait no_wait;
  ax25_send_frame(*link.iface, link.remote, link.local, cmdrsp, control, std::move(body));
}

/// Sends a copy, since the frame stays queued until it is acknowledged. False when memory is short.
bool send_information(AXCB& link, const Packet& frame, uint8_t ns, bool poll) {
  Packet copy = buf_dup_range(frame);
  if (copy.length() < frame.length()) return false;
  ax25_cb_send_frame(link, CmdRsp::command, make_control(FrameType::i, poll, link.vr, ns), std::move(copy));
  return true;
}

void await_answer(AXCB& link) {
  timer_stop(link.t3);
  timer_start(link.t1);
}

void note_information_sent(AXCB& link) {
  if (!link.rtt_active) {
    link.rtt_active = true;
    link.rtt_seq = link.vs;
    link.rtt_time = msclock();
  }
  link.vs = next_sequence(link.vs);
  ++link.unack;
  link.response.reset();
  timer_start(link.t4);
  if (!timer_running(link.t1)) await_answer(link);
}

/// Repeating a short frame costs no more than asking whether it arrived, and version 1 cannot ask.
bool poll_with_oldest_frame(AXCB& link) {
  if (link.txq.empty() || link.remote_busy) return false;
  if (link.txq.front().length() >= link.pthresh && link.version != 1) return false;
  return send_information(link, link.txq.front(), oldest_unacknowledged(link), true);
}

}  // namespace

void ax25_send_control(AXCB& link, CmdRsp cmdrsp, FrameType type, bool poll_final) {
  ax25_cb_send_frame(link, cmdrsp, make_control(type, poll_final, link.vr), {});
}

void ax25_lapb_output(AXCB& link) {
  // The trace of a frame may be written to this very link. The loop below then finds that text queued.
  if (!ax25_is_up(link) || link.transmitting) return;
  if (link.remote_busy) {
    timer_keep_running(link.t1);
    return;
  }
  link.transmitting = true;
  while (link.unack < link.txq.size() && link.unack < link.maxframe) {
    if (!send_information(link, link.txq[link.unack], link.vs, false)) {
      timer_keep_running(link.t1);  // or nothing would ever try again
      break;
    }
    note_information_sent(link);
  }
  link.transmitting = false;
  if (link.response) ax25_send_control(link, CmdRsp::response, *link.response);
  link.response.reset();
}

void ax25_output_kick(AXCB& link) {
  if (link.t2.duration == 0) {
    ax25_lapb_output(link);
  } else {
    timer_start(link.t2);
  }
}

void ax25_poll(AXCB& link) {
  if (!poll_with_oldest_frame(link)) ax25_send_control(link, CmdRsp::command, receiver_status(link), true);
  link.response.reset();
  await_answer(link);
}

void ax25_clear_exceptions(AXCB& link) {
  link.remote_busy = false;
  link.rejsent = false;
  link.response.reset();
  timer_stop(link.t3);
}

void ax25_establish(AXCB& link) {
  ax25_clear_exceptions(link);
  link.retries = 0;
  ax25_send_control(link, CmdRsp::command, FrameType::sabm, true);
  await_answer(link);
  ax25_set_state(link, Ax25State::conn_pending);
}

void ax25_disconnect(AXCB& link) {
  link.txq.clear();
  link.retries = 0;
  ax25_send_control(link, CmdRsp::command, FrameType::disc, true);
  await_answer(link);
  ax25_set_state(link, Ax25State::disc_pending);
}

}  // namespace zorv
