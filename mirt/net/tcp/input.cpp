// The arrival of segments: checks and the state machine.

#include <algorithm>
#include <array>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/protocols.h"
#include "mirt/net/ip/route.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/net/tcp/round_trip.h"

namespace mirt {
namespace {

using enum TcpState;

constexpr uint8_t icmp_unreachable = 3;
constexpr uint8_t icmp_source_quench = 4;
constexpr uint8_t icmp_time_exceeded = 11;

int precedence(uint8_t tos) { return tos >> 5; }

/// A segment on its way through: its header, its data and the type of service of its datagram.
using Segment = tcp_reseq_node;

bool carries_sequence(const Segment& segment) { return tcp_segment_span(segment) > 0; }

void tcp_accept_syn(TCB& tcb, uint8_t tos, const tcp_header& header) {
  tcb.force = true;
  if (precedence(tos) > precedence(tcb.tos)) tcb.tos = tos;
  tcb.rcv.nxt = header.seq + 1;
  tcb.irs = tcb.snd.wl1 = header.seq;
  tcb.snd.wnd = header.window;
  if (header.mss != 0) tcb.mss = tcp_usable_mss(header.mss);
  if (const uint16_t mtu = route_mtu_for(tcb.conn.remote.address)) {
    constexpr long headers = ip_header_length + tcp_header_length;
    tcb.mss = tcp_usable_mss(std::min<long>(tcb.mss, long{mtu} - headers));
    tcb.cwind = tcb.mss;
  }
  if (const rtt_cache_slot* known = rtt_cache_find(tcb.conn.remote.address)) {
    tcb.srtt = known->srtt;
    tcb.mdev = known->mdev;
  }
}

/// The course of one segment, and of those that waited for it, through the machine of one record.
/// Every upcall may free the record or close it, so each step that follows one looks again.
class Arrival {
 public:
  Arrival(TCB& block, const ip_header& ip) : tcb_(block), alive_(&block), ip_(ip) {}

  void run(Segment segment) {
    if (!open(segment)) return;
    // Only what lies in the receive window goes on.
    if (tcp_trim_segment(tcb_, segment) == -1) {
      if (!segment.header.flags.rst) {
        if (tcb_.state == syn_received) tcb_.snd.ptr = tcb_.snd.una;
        tcb_.force = true;
        tcp_transmit(tcb_);
      }
      return;
    }
    // A segment ahead of its turn waits for those before it.
    if (segment.header.seq != tcb_.rcv.nxt && carries_sequence(segment)) {
      tcp_add_reseq(tcb_, std::move(segment));
      tcb_.force = true;
      tcp_transmit(tcb_);
      return;
    }
    if (!process(segment)) return;
    while (tcp_get_reseq(tcb_, segment)) {
      if (tcp_trim_segment(tcb_, segment) == 0 && !process(segment)) return;
    }
    tcp_transmit(tcb_);
  }

 private:
  bool is_open() const { return alive_ && tcb_.state != closed; }

  void refuse(const Segment& segment) const { tcp_send_reset_reply(ip_, segment.header); }

  bool enter(TcpState state) {
    if (state == time_wait) timer_start_ms(tcb_.timer, tcp_time_wait_ms);
    tcp_change_state(tcb_, state);
    return is_open();
  }

  /// What the closed, listening and opening states make of a segment; whether it goes on to the window.
  bool open(const Segment& segment) {
    switch (tcb_.state) {
      case closed: refuse(segment); return false;
      case listen: return in_listen(segment);
      case syn_sent: return in_syn_sent(segment);
      default: return true;
    }
  }

  /// A SYN that was taken goes on to the window with its data or FIN; a bare one is answered now.
  bool goes_on(const Segment& segment) {
    if (segment.length > 0 || segment.header.flags.fin) return true;
    tcp_transmit(tcb_);
    return false;
  }

  /// A listener takes a SYN without ACK or RST and answers it with its own.
  bool in_listen(const Segment& segment) {
    const TcpFlags& flags = segment.header.flags;
    if (flags.rst) return false;
    if (flags.ack) {
      refuse(segment);
      return false;
    }
    if (!flags.syn) return false;
    tcp_accept_syn(tcb_, ip_.tos, segment.header);
    tcp_start_syn(tcb_);
    return enter(syn_received) && goes_on(segment);
  }

  /// Our SYN is out: a SYN that acknowledges it establishes the connection, a bare SYN crosses ours.
  bool in_syn_sent(const Segment& segment) {
    const tcp_header& header = segment.header;
    const TcpFlags& flags = header.flags;
    if (flags.ack && !seq_within(header.ack, tcb_.iss + 1, tcb_.snd.nxt)) {
      refuse(segment);
      return false;
    }
    if (flags.rst) {
      if (flags.ack) tcp_finish(tcb_, TcpReason::reset);
      return false;
    }
    if (flags.ack && precedence(ip_.tos) != precedence(tcb_.tos)) {
      refuse(segment);
      return false;
    }
    if (!flags.syn) return false;
    tcp_accept_syn(tcb_, ip_.tos, header);
    if (flags.ack) {
      tcp_process_ack(tcb_, header, segment.length);
      if (!is_open() || !enter(established)) return false;
    } else if (!enter(syn_received)) {
      return false;
    }
    return goes_on(segment);
  }

  /// A reset in SYN rcvd sends a plain listener back to listening, with nothing owed and no timer.
  void take_reset() {
    if (tcb_.state != syn_received || tcb_.clone || tcb_.active) return tcp_finish(tcb_, TcpReason::reset);
    --tcb_.sndcnt;
    timer_stop(tcb_.timer);
    enter(listen);
  }

  /// A segment that is due: its reset, precedence and SYN, then its acknowledgement, data and FIN;
  /// whether the arrival goes on.
  bool process(Segment& segment) {
    const tcp_header& header = segment.header;
    const TcpFlags& flags = header.flags;
    if (flags.rst) {
      take_reset();
      return false;
    }
    // A segment that waited keeps the type of service of the datagram that brought it.
    if (precedence(segment.tos) != precedence(tcb_.tos) || flags.syn) {
      refuse(segment);
      return false;
    }
    if (!flags.ack) {
      // A SYN that carried data comes here without its SYN: what it is owed still goes.
      tcp_transmit(tcb_);
      return false;
    }
    if (!take_ack(segment)) return false;
    if (segment.length > 0 && !take_data(segment)) return false;
    return !flags.fin || take_fin();
  }

  bool take_ack(const Segment& segment) {
    const tcp_header& header = segment.header;
    const auto acknowledge = [&] {
      tcp_process_ack(tcb_, header, segment.length);
      return is_open();
    };
    switch (tcb_.state) {
      case syn_received:
        if (!seq_within(header.ack, tcb_.snd.una + 1, tcb_.snd.nxt)) {
          refuse(segment);
          return false;
        }
        return acknowledge() && enter(established);
      case established:
      case fin_wait_2:
      case close_wait: return acknowledge();
      case fin_wait_1: return acknowledge() && (tcb_.sndcnt != 0 || enter(fin_wait_2));
      case last_ack:
        if (!acknowledge()) return false;
        if (tcb_.sndcnt != 0) return true;
        tcp_finish(tcb_, TcpReason::normal);
        return false;
      case closing: return acknowledge() && (tcb_.sndcnt != 0 || enter(time_wait));
      case time_wait: timer_start(tcb_.timer); return true;
      default: return true;
    }
  }

  bool take_data(Segment& segment) {
    switch (tcb_.state) {
      case syn_received:
      case established:
      case fin_wait_1:
      case fin_wait_2: break;
      default: return false;
    }
    const uint16_t length = segment.length;
    buf_append(tcb_.rcvq, std::move(segment.data));
    tcb_.rcvcnt += length;
    tcb_.rcv.nxt += length;
    tcb_.rcv.wnd = static_cast<uint16_t>(tcb_.rcv.wnd - length);
    tcb_.force = true;
    return tell_reader();
  }

  bool take_fin() {
    tcb_.force = true;
    switch (tcb_.state) {
      case syn_received:
      case established:
        tcb_.rcv.nxt += 1;
        if (!enter(close_wait)) return false;
        break;
      case fin_wait_1:
        tcb_.rcv.nxt += 1;
        if (!enter(tcb_.sndcnt == 0 ? time_wait : closing)) return false;
        break;
      case fin_wait_2:
        tcb_.rcv.nxt += 1;
        if (!enter(time_wait)) return false;
        break;
      case time_wait: timer_start(tcb_.timer); break;
      default: break;
    }
    return tell_reader();
  }

  bool tell_reader() {
    if (tcb_.r_upcall) tcb_.r_upcall(tcb_, static_cast<int>(tcb_.rcvcnt));
    return is_open();
  }

  TCB& tcb_;
  const Weak<TCB> alive_;
  const ip_header& ip_;
};

/// A copy of a clone listener for one caller, at the front of the list; null without memory.
TCB* clone_listener(const TCB& listener) {
  void* block = heap_alloc(sizeof(TCB));
  if (!block) return nullptr;
  TCB* copy = new (block) TCB;
  // A clone listener stays in Listen and takes no segment itself, so its values are still those it was
  // opened with. The copy gets its own link, queues and timer.
  static_cast<tcb_values&>(*copy) = listener;
  copy->sndq = buf_dup_range(listener.sndq);
  copy->timer.duration = listener.timer.duration;
  copy->timer.function = [copy] { tcp_timer_fired(*copy); };
  copy->next = tcb_list;
  tcb_list = copy;
  return copy;
}

/// The record that listens for a call to that local socket, on its address or on any; null when none.
TCB* listener_for(const tcp_connection& conn) {
  TCB* listener = tcp_find_control_block({.local = conn.local});
  return listener ? listener : tcp_find_control_block({.local = {.port = conn.local.port}});
}

}  // namespace

void handle_tcp_segment(iface*, const ip_header& ip, Packet packet, bool broadcast) {
  ++tcp_mib[TcpMib::in_segs];
  if (broadcast) return;
  const size_t length = ip.length > ip.header_length() ? ip.length - ip.header_length() : 0;
  if (packet.length() > length) buf_trim(packet, length);
  const pseudo_header pseudo{ip.source, ip.dest, ip_protocol::tcp, static_cast<uint16_t>(packet.length())};
  if (compute_internet_checksum(&pseudo, packet) != 0) {
    ++tcp_mib[TcpMib::in_errs];
    return;
  }
  const auto header = decode_tcp_header(packet);
  if (!header) return;
  Segment segment{*header, std::move(packet), 0, ip.tos};
  segment.length = static_cast<uint16_t>(segment.data.length());

  const tcp_connection conn{.local = {ip.dest, header->dest}, .remote = {ip.source, header->source}};
  TCB* tcb = tcp_find_control_block(conn);
  if (!tcb) {
    const TcpFlags& flags = header->flags;
    // Only a call may open a connection, and a stray answer must not touch the listener.
    if (flags.rst) return;
    if (!flags.syn || flags.ack) return tcp_send_reset_reply(ip, *header);
    TCB* listener = listener_for(conn);
    if (!listener) return tcp_send_reset_reply(ip, *header);
    // While memory is scarce, or without memory for a copy, the call is dropped, not refused: the
    // caller tries again. Callers that never answer would otherwise hold a record each until the heap
    // is spent.
    if (heap_is_scarce()) return;
    tcb = listener->clone ? clone_listener(*listener) : listener;
    if (!tcb) return;
    tcb->conn.local.address = ip.dest;
    tcb->conn.remote = conn.remote;
  }
  tcb->congest = ip.ce;
  Arrival(*tcb, ip).run(std::move(segment));
}

void tcp_send_reset_reply(const ip_header& ip, const tcp_header& segment) {
  if (segment.flags.rst) return;
  tcp_header reset{.source = segment.dest, .dest = segment.source};
  reset.flags.rst = true;
  if (segment.flags.ack) {
    reset.seq = segment.ack;
  } else {
    reset.flags.ack = true;
    reset.ack = segment.seq + (segment.flags.syn ? 1 : 0);
  }
  Packet packet;
  const pseudo_header pseudo{ip.dest, ip.source, ip_protocol::tcp, static_cast<uint16_t>(tcp_header_length)};
  encode_tcp_header(reset, packet, &pseudo);
  ++tcp_mib[TcpMib::out_rsts];
  ip_transmit(ip.dest, ip.source, ip_protocol::tcp, ip.tos, 0, std::move(packet));
}

void handle_tcp_icmp_error(uint32_t, uint32_t source, uint32_t dest, uint8_t type, uint8_t code,
                           const Packet& returned) {
  // The ports and the sequence number are all that an error is sure to return.
  std::array<uint8_t, 8> bytes;
  if (buf_peek(returned, bytes) < bytes.size()) return;
  TCB* tcb =
      tcp_find_control_block({.local = {source, get_be16(&bytes[0])}, .remote = {dest, get_be16(&bytes[2])}});
  if (!tcb || !seq_within(Seq{get_be32(&bytes[4])}, tcb->snd.una, tcb->snd.nxt)) return;
  if (type == icmp_unreachable || type == icmp_time_exceeded) {
    tcb->icmp_type = type;
    tcb->icmp_code = code;
  } else if (type == icmp_source_quench) {
    tcb->cwind = std::max<uint16_t>(tcb->cwind / 2, tcb->mss);
  }
}

}  // namespace mirt
