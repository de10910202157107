#include "zorv/net/ax25/lapb.h"
#include "zorv/net/ax25/protocols.h"
#include "zorv/net/ax25/segment.h"

namespace zorv {
namespace {

/// A received control byte, taken apart.
struct Control {
  Control(uint8_t byte, CmdRsp cmdrsp)
      : type(ax25_frame_type(byte)),
        ns(control_ns(byte)),
        nr(control_nr(byte)),
        pf(byte & poll_final_bit),
        poll(pf && cmdrsp == CmdRsp::command),
        final(pf && cmdrsp == CmdRsp::response) {}

  FrameType type;
  uint8_t ns;
  uint8_t nr;
  bool pf;
  bool poll;
  bool final;
};

void answer(AXCB& link, FrameType type, const Control& frame) {
  ax25_send_control(link, CmdRsp::response, type, frame.pf);
}

void send_enquiry_response(AXCB& link) {
  ax25_send_control(link, CmdRsp::response, receiver_status(link), true);
  link.response.reset();
  timer_stop(link.t3);
}

/// Nothing is outstanding any more.
void become_idle(AXCB& link) {
  timer_stop(link.t1);
  timer_start(link.t3);
}

void start_numbering(AXCB& link) {
  link.vs = link.vr = link.unack = 0;
  become_idle(link);
}

/// Has the unacknowledged frames sent again.
void go_back(AXCB& link) {
  link.vs = oldest_unacknowledged(link);
  link.unack = 0;
}

void release_oldest_frame(AXCB& link) {
  if (link.rtt_active && link.rtt_seq == oldest_unacknowledged(link)) {
    link.rtt_active = false;
    if (!link.retransmitted) ax25_sample_round_trip(link);
  }
  link.txq.pop_front();
  --link.unack;
  link.retransmitted = false;
  link.retries = 0;
  link.iframe_seen = true;
}

/// Returns whether N(R) acknowledged anything. One outside the outstanding frames does not.
bool ax25_ack_frames(AXCB& link, uint8_t nr) {
  int count = (nr - oldest_unacknowledged(link)) & sequence_mask;
  if (count > link.unack) count = 0;
  for (int i = 0; i < count; ++i) release_oldest_frame(link);

  if (link.unack == 0) {
    become_idle(link);
  } else if (count > 0) {
    timer_start(link.t1);
  }
  return count > 0;
}

void report_room(AXCB& link) {
  if (link.t_upcall) link.t_upcall(link, static_cast<size_t>(link.maxframe - link.unack) * link.paclen);
}

void accept_link(AXCB& link, const Control& sabm) {
  answer(link, FrameType::ua, sabm);
  ax25_clear_exceptions(link);
  ax25_reset_round_trip(link);
  start_numbering(link);
  timer_start(link.t4);
  link.iframe_seen = false;

  const Weak<AXCB> alive = &link;
  ax25_set_state(link, Ax25State::connected);
  if (!alive || !ax25_is_up(link)) return;

  // A link to the interface's own callsign may be meant for IP, so it gets no server until text comes.
  if (link.accept_class & (accept_class::mailbox | accept_class::convers | accept_class::ttylink)) {
    link.accept_class |= accept_class::announced;
    sock_ax25_recv_upcall(link, 0);
  }
}

void input_disconnected(AXCB& link, const Control& frame) {
  const bool sabm = frame.type == FrameType::sabm;
  if (sabm && !heap_is_low()) return accept_link(link, frame);
  if (sabm || frame.type == FrameType::disc || (frame.poll && frame.type != FrameType::dm)) {
    answer(link, FrameType::dm, frame);
  }
  ax25_free_cb(link);
}

void input_conn_pending(AXCB& link, const Control& frame) {
  switch (frame.type) {
    case FrameType::sabm: return answer(link, FrameType::ua, frame);
    case FrameType::disc: answer(link, FrameType::dm, frame); [[fallthrough]];
    case FrameType::dm: return ax25_end_link(link, Ax25Reason::dm_received);
    case FrameType::ua:
      start_numbering(link);
      timer_start(link.t4);
      return ax25_set_state(link, Ax25State::connected);
    default: return;
  }
}

void input_disc_pending(AXCB& link, const Control& frame) {
  switch (frame.type) {
    case FrameType::dm:
    case FrameType::ua: return ax25_set_state(link, Ax25State::disconnected);
    case FrameType::sabm: return answer(link, FrameType::dm, frame);
    case FrameType::disc: return answer(link, FrameType::ua, frame);
    default:
      if (frame.poll) answer(link, FrameType::dm, frame);
  }
}

/// Until the peer has shown that it had our UA, its SABM is only a repeat. After that it has started over.
void receive_sabm(AXCB& link, const Control& sabm) {
  answer(link, FrameType::ua, sabm);
  if (!link.iframe_seen) return;

  ax25_clear_exceptions(link);
  start_numbering(link);
  if (link.state == Ax25State::connected) {
    link.txq.clear();
    report_room(link);  // a writer may be waiting for acknowledgements that will never come
  } else {
    timer_keep_running(link.t4);
    ax25_set_state(link, Ax25State::connected);
  }
}

/// The peer has said where it stands. Returns whether the recovery is over.
bool take_poll_answer(AXCB& link) {
  timer_stop(link.t1);
  if (link.unack > 0) {
    go_back(link);
    return false;
  }
  timer_keep_running(link.t4);
  return !link.remote_busy;
}

void receive_supervisory(AXCB& link, const Control& frame) {
  const bool recovering = link.state == Ax25State::recovery;
  const bool answers_poll = recovering && (frame.final || link.version == 1);

  link.remote_busy = frame.type == FrameType::rnr;
  if (frame.poll && !answers_poll) send_enquiry_response(link);
  const bool acknowledged = ax25_ack_frames(link, frame.nr);

  const Weak<AXCB> alive = &link;
  if (answers_poll) {
    if (take_poll_answer(link)) ax25_set_state(link, Ax25State::connected);
  } else if (recovering) {
    if (frame.type == FrameType::rej) go_back(link);
    timer_keep_running(link.t1);
  } else if (frame.type == FrameType::rej) {
    become_idle(link);
    go_back(link);
  }
  if (acknowledged && alive && ax25_is_up(link)) report_room(link);
}

/// Answers an I frame, now or later, and returns whether its information is to be delivered.
bool take_information(AXCB& link, const Control& frame) {
  if (receiver_busy(link)) {
    if (frame.poll || link.state == Ax25State::recovery) answer(link, FrameType::rnr, frame);
    return false;
  }
  if (frame.ns != link.vr) {
    if (link.version == 1 || !link.rejsent) {
      link.rejsent = true;
      answer(link, FrameType::rej, frame);
    } else if (frame.poll) {
      send_enquiry_response(link);
    }
    link.response.reset();
    return false;
  }
  link.rejsent = false;
  link.vr = next_sequence(link.vr);
  if (frame.poll) {
    answer(link, FrameType::rr, frame);
  } else {
    link.response = FrameType::rr;
  }
  return true;
}

void receive_information(AXCB& link, const Control& frame, Packet information) {
  const bool acknowledged = ax25_ack_frames(link, frame.nr);
  link.iframe_seen = true;
  if (link.state == Ax25State::recovery) {
    timer_keep_running(link.t1);
  } else {
    timer_start(link.t4);
  }
  Packet whole = take_information(link, frame) ? ax25_reassemble(link, std::move(information)) : Packet();

  const Weak<AXCB> alive = &link;
  if (acknowledged) report_room(link);
  if (alive && ax25_is_up(link)) ax25_pid_dispatch(*link.iface, &link, std::move(whole), false);
}

void input_connected(AXCB& link, const Control& frame, Packet information) {
  switch (frame.type) {
    case FrameType::i: return receive_information(link, frame, std::move(information));
    case FrameType::rr:
    case FrameType::rnr:
    case FrameType::rej: return receive_supervisory(link, frame);
    case FrameType::sabm: return receive_sabm(link, frame);
    case FrameType::disc: answer(link, FrameType::ua, frame); return ax25_end_link(link, Ax25Reason::normal);
    case FrameType::dm: return ax25_end_link(link, Ax25Reason::dm_received);
    case FrameType::ua:
    case FrameType::frmr: return ax25_establish(link);
    default: return;
  }
}

}  // namespace

void ax25_lapb_input(AXCB& link, CmdRsp cmdrsp, Packet frame) {
  const Control control(static_cast<uint8_t>(buf_pull_byte(frame)), cmdrsp);
  const Weak<AXCB> alive = &link;
  switch (link.state) {
    case Ax25State::listening: break;
    case Ax25State::disconnected: input_disconnected(link, control); break;
    case Ax25State::conn_pending: input_conn_pending(link, control); break;
    case Ax25State::disc_pending: input_disc_pending(link, control); break;
    case Ax25State::connected:
    case Ax25State::recovery: input_connected(link, control, std::move(frame)); break;
  }
  if (alive && link.state != Ax25State::disconnected) ax25_output_kick(link);
}

}  // namespace zorv
