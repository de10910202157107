#include <algorithm>

#include "zorv/net/ip/route.h"
#include "zorv/net/tcp/access.h"
#include "zorv/net/tcp/engine.h"
#include "zorv/net/tcp/round_trip.h"

namespace zorv {
namespace {

using enum TcpState;

constexpr uint32_t time_wait_ms = 30'000;

int precedence(uint8_t tos) { return tos >> 5; }

void tcp_accept_syn(TCB& tcb, uint8_t tos, const tcp_header& header) {
  const tcp_parameters& params = tcp_params(tcb);
  tcb.force = true;
  if (precedence(tos) > precedence(tcb.tos)) tcb.tos = tos;
  tcb.irs = tcb.snd.wl1 = header.seq;
  tcb.rcv.nxt = header.seq + 1;
  tcb.snd.wnd = header.wnd;
  tcb.rcv.wnd = tcb.window = params.window;

  if (header.mss != 0) tcp_set_mss(tcb, header.mss);
  if (const int mtu = mtu_towards(tcb.conn.remote.address)) {
    constexpr int headers = ip_header_length + tcp_header_length;
    tcp_set_mss(tcb, std::min<int>({mtu - headers, params.mss, tcb.mss}));
    tcb.cwind = tcb.mss;
  }
  tcp_load_rtt(tcb, params.irtt);
}

/// The course of one segment, and of those that were waiting for it, through the state machine.
///
/// Any upcall can end the connection or move it on. So each step reads the state afresh, and returns
/// whether there is more to do, which it never does for a block that has closed.
class Arrival {
 public:
  Arrival(TCB& block, uint8_t tos) : tcb(block), alive_(&block), tos_(tos) {}

  void process(TcpSegment segment) {
    if (open_connection(segment) && admit(segment) && consume(segment)) consume_held();
    if (is_open()) tcp_transmit(tcb);
  }

 private:
  bool is_open() const { return alive_ && tcb.state != closed; }

  bool enter(TcpState state) {
    if (state == time_wait) timer_start_ms(tcb.timer, time_wait_ms);
    tcp_change_state(tcb, state);
    return is_open();
  }

  bool finish(TcpCloseReason reason) {
    tcp_finish(tcb, reason);
    return false;
  }

  bool refuse(const TcpSegment& segment) {
    tcp_send_reset_reply(tcb.conn, tos_, segment.header);
    return false;
  }

  bool open_connection(const TcpSegment& segment) {
    switch (tcb.state) {
      case closed: return refuse(segment);
      case listen: return answer_call(segment) && carries_more_than_syn(segment);
      case syn_sent: return take_answer(segment) && carries_more_than_syn(segment);
      default: return true;
    }
  }

  static bool carries_more_than_syn(const TcpSegment& segment) { return segment.span() > 1; }

  bool answer_call(const TcpSegment& segment) {
    const TcpFlags& flags = segment.header.flags;
    if (flags.ack) return refuse(segment);
    if (flags.rst || !flags.syn) return false;
    tcp_accept_syn(tcb, tos_, segment.header);
    tcp_start_syn(tcb);
    return enter(syn_received);
  }

  bool take_answer(const TcpSegment& segment) {
    const tcp_header& header = segment.header;
    if (header.flags.ack && !acknowledges_news(header)) return refuse(segment);
    if (header.flags.rst) return header.flags.ack && finish(TcpCloseReason::reset);
    if (!header.flags.syn) return false;
    tcp_accept_syn(tcb, tos_, header);
    if (!header.flags.ack) return enter(syn_received);
    tcp_process_ack(tcb, segment);
    return enter(established);
  }

  bool acknowledges_news(const tcp_header& header) const {
    return header.ack != tcb.snd.una && header.ack.within(tcb.snd.una, tcb.snd.nxt);
  }

  /// Whether the segment, once cut to the window, is due now.
  bool admit(TcpSegment& segment) {
    if (!tcp_trim_segment(tcb, segment)) return reject(segment);
    if (segment.header.seq == tcb.rcv.nxt || segment.span() == 0) return true;
    tcp_add_resequence(tcb, std::move(segment));
    tcb.force = true;
    return false;
  }

  /// A segment outside the window is answered with an ACK that says where the window is.
  ///
  /// But a bare ACK carries its sender's `snd.ptr`, which is behind our window after a timeout, and just
  /// past it when the window is full or being probed. With data flowing both ways, two such ends would
  /// reject each other's ACKs without end. So one just past the window is let in, and one from behind
  /// counts when it acknowledges something new.
  bool reject(const TcpSegment& segment) {
    const tcp_header& header = segment.header;
    if (header.flags.rst) return false;
    if (tcb.state == syn_received) {
      tcb.snd.ptr = tcb.snd.una;  // our SYN was probably lost
    } else if (header.flags.ack && segment.span() == 0) {
      const Seq window_end = tcb.rcv.nxt + tcb.rcv.wnd;
      if (header.seq.within(window_end, window_end + 1)) return true;
      const bool is_recent = header.seq.within(tcb.rcv.nxt - UINT16_MAX, tcb.rcv.nxt);
      if (is_recent && acknowledges_news(header) && !take_ack(segment)) return false;
    }
    tcb.force = true;
    return false;
  }

  bool consume(TcpSegment& segment) {
    const TcpFlags& flags = segment.header.flags;
    if (flags.rst) return take_reset();
    if (flags.syn) return refuse(segment);
    if (!flags.ack || !take_ack(segment)) return false;
    if (!segment.data.empty() && !take_data(std::move(segment.data))) return false;
    return !flags.fin || take_fin();
  }

  void consume_held() {
    while (std::optional<TcpSegment> held = tcp_take_resequence(tcb)) {
      if (tcp_trim_segment(tcb, *held) && !consume(*held)) return;
    }
  }

  bool take_reset() {
    if (tcb.state != syn_received || tcb.clone || tcb.active) return finish(TcpCloseReason::reset);
    --tcb.sndcnt;  // the SYN, which the next caller will cause anew
    enter(listen);
    return false;
  }

  bool take_ack(const TcpSegment& segment) {
    if (tcb.state == time_wait) {
      timer_start(tcb.timer);
      return true;
    }
    if (tcb.state == syn_received && !acknowledges_news(segment.header)) return refuse(segment);
    tcp_process_ack(tcb, segment);
    if (!is_open()) return false;

    const bool all_acknowledged = tcb.sndcnt == 0;
    if (tcb.state == syn_received) return enter(established);
    if (tcb.state == fin_wait_1 && all_acknowledged) return enter(fin_wait_2);
    if (tcb.state == closing && all_acknowledged) return enter(time_wait);
    if (tcb.state == last_ack && all_acknowledged) return finish(TcpCloseReason::normal);
    return true;
  }

  bool take_data(Packet data) {
    if (tcp_peer_has_finished(tcb)) return true;
    const auto length = static_cast<uint16_t>(data.length());
    buf_append(tcb.rcvq, std::move(data));
    tcb.rcv.nxt += length;
    tcb.rcv.wnd -= length;
    tcb.force = true;
    return tell_reader();
  }

  bool take_fin() {
    tcb.force = true;
    if (!tcp_peer_has_finished(tcb)) {
      tcb.rcv.nxt += 1;
      if (!enter(state_after_fin())) return false;
    }
    return tell_reader();
  }

  TcpState state_after_fin() const {
    if (tcb.state == fin_wait_1) return closing;
    return tcb.state == fin_wait_2 ? time_wait : close_wait;
  }

  bool tell_reader() {
    if (tcb.upcalls.r_upcall) tcb.upcalls.r_upcall(tcb, static_cast<int>(tcb.rcvcnt()));
    return is_open();
  }

  TCB& tcb;
  const Weak<TCB> alive_;
  const uint8_t tos_;
};

/// A copy starts with nothing queued. Null when memory is short.
TCB* clone_listener(const TCB& listener) {
  TCB* copy = tcp_new_control_block(heap_new<TCB>(), listener.conn);
  if (!copy) return nullptr;
  copy->state = listen;
  copy->clone = true;
  copy->upcalls = listener.upcalls;
  copy->user = listener.user;
  copy->tos = listener.tos;
  copy->mss = listener.mss;
  copy->cwind = listener.cwind;
  return copy;
}

/// The listener for a segment that belongs to no connection, if it is a call that may be accepted.
TCB* find_listener(const tcp_connection& conn, const TcpFlags& flags) {
  if (!flags.syn || flags.ack || flags.rst) return nullptr;
  // Only a forged call comes from the port that it goes to, and we would answer our own answers.
  if (conn.local == conn.remote) return nullptr;
  if (!tcp_access_permits(conn.remote.address, conn.local.port)) return nullptr;
  return tcp_find_control_block({.local = {.port = conn.local.port}});
}

}  // namespace

void handle_tcp_segment(iface* from, const ip_header& ip, Packet packet, bool broadcast) {
  ++tcp_mib[TcpMib::in_segs];
  if (broadcast) return;
  const pseudo_header pseudo{ip.source, ip.dest, ip_protocol::tcp, static_cast<uint16_t>(packet.length())};
  if (compute_internet_checksum(&pseudo, packet) != 0) {
    ++tcp_mib[TcpMib::in_errs];
    return;
  }
  const auto header = decode_tcp_header(packet);
  if (!header) return;

  const tcp_connection conn{.local = {ip.dest, header->dest_port},
                            .remote = {ip.source, header->source_port}};
  TCB* tcb = tcp_find_control_block(conn);
  if (!tcb) {
    TCB* listener = find_listener(conn, header->flags);
    if (!listener) return tcp_send_reset_reply(conn, ip.tos, *header);
    // A caller that never answers holds its connection for minutes. Without a reply one that does will
    // call again, by when there may be room.
    if (heap_is_tight()) return;
    tcb = listener->clone ? clone_listener(*listener) : listener;
    if (!tcb) return;
    tcb->conn = conn;
    tcb->tuned_by = from;
  }
  tcb->congest = ip.congest;
  Arrival(*tcb, ip.tos).process({*header, std::move(packet)});
}

void handle_tcp_icmp_error(const icmp_header& error, const ip_header& quoted, const Packet& quoted_data) {
  // All that an error is sure to quote: the ports and the sequence number.
  std::array<uint8_t, 8> bytes;
  if (buf_peek(quoted_data, bytes) < bytes.size()) return;
  TCB* tcb = tcp_find_control_block(
      {.local = {quoted.source, get_be16(&bytes[0])}, .remote = {quoted.dest, get_be16(&bytes[2])}});
  if (!tcb || !Seq{get_be32(&bytes[4])}.within(tcb->snd.una, tcb->snd.nxt)) return;

  if (error.type == IcmpType::unreachable || error.type == IcmpType::time_exceeded) {
    tcb->icmp_type = static_cast<uint8_t>(error.type);
    tcb->icmp_code = error.code;
  } else if (error.type == IcmpType::source_quench) {
    tcp_slow_down(*tcb);
  }
}

}  // namespace zorv
