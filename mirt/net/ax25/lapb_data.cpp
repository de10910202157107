// A connected link's acknowledgements and data: what N(R) frees, the I frames held until their turn, to
// whom each goes, and the answers to polls.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/lapb.h"
#include "mirt/net/ax25/segment.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr uint32_t busy_limit_seconds = 900;

uint16_t byte_sum(const Packet& data) {
  uint16_t sum = 0;
  for (Bytes piece : data) {
    for (uint8_t byte : piece) sum = static_cast<uint16_t>(sum + byte);
  }
  return sum;
}

/// Data that a user receives, unless nobody will take it.
void deliver_to_user(AXCB& link, Packet data, bool datagram) {
  const bool nobody =
      link.socket == 0 || (link.socket == -1 && ax25_listener_socket == -1) || link.closed || link.relay_leg;
  if (nobody) return;
  link.receive_count += data.length();
  if (!datagram && !link.receive_queue.empty() && !link.receive_queue.back().datagram) {
    buf_append(link.receive_queue.back().data, std::move(data));
  } else {
    link.receive_queue.push_back({std::move(data), datagram});
  }
}

/// The round trip of the frame that N(R) acknowledges sets T1, and the window grows.
void measure(AXCB& link, uint8_t nr) {
  const ax25_params* params = ax25_params_of(link.interface.get());
  const uint16_t maxframe = params ? params->maxframe : ax25_default_params.maxframe;
  link.retries = 0;
  link.served = false;
  const uint32_t sent = link.send_times[(nr - 1) & 7];
  if (sent != 0) {
    const auto rtt = static_cast<int32_t>(clock_ms() - sent);
    const int32_t error = std::abs(rtt - link.srt);
    link.srt = (7 * link.srt + rtt + 4) / 8;
    link.mdev = (3 * link.mdev + error + 2) >> 3;
    ax25_t1_from_rtt(link);
  }
  if (link.window < maxframe) {
    link.mdev += (link.srt / link.window) >> 3;
    ++link.window;
  }
}

/// Frees the frames that N(R) acknowledges. True when it acknowledged any.
bool take_acknowledgement(AXCB& link, uint8_t nr) {
  if (((link.vs - nr) & 7) >= link.unack) return false;
  if (!link.polling) measure(link, nr);
  while (((link.vs - nr) & 7) < link.unack && !link.resend_queue.empty()) {
    link.resend_queue.pop_front();
    --link.unack;
  }
  if (link.peer && link.peer->rnr_sent && !ax25_recv_busy(*link.peer))
    ax25_send_control(*link.peer, Ax25Type::rr, ax25_flags::response);
  return true;
}

/// A poll gets its final answer, after the DAMA master's turn has been served. False when the link went
/// meanwhile.
bool answer_poll(AXCB& link, iface& interface) {
  const Weak<AXCB> alive = &link;
  ax25_dama_poll(link);
  if (!alive) return false;
  ax25_send_supervisory(link, ax25_flags::response_final);
  ax25_dama_hold(interface);
  return true;
}

/// Hands on a frame that has come in its turn: to the node, to the other leg of a relayed pair, or to the
/// link's user.
void deliver(AXCB& link, const lapb_frame& frame, Packet data) {
  if (frame.standing == Ax25Standing::own && frame.datagram) {
    ax25_consume_locally(link, frame.interface, std::move(data));
  } else if (link.peer) {
    ax25_send(link.peer, std::move(data), frame.datagram);
  } else if (frame.standing != Ax25Standing::relay) {
    deliver_to_user(link, std::move(data), frame.datagram);
  }
}

/// An I frame is held in its slot and delivered with those after it once its turn comes; then it is
/// acknowledged. False when the link or the interface went meanwhile.
bool receive_i_frame(AXCB& link, lapb_frame& frame) {
  const Weak<AXCB> alive = &link;
  const Weak<iface> port = &frame.interface;  // IP and ARP may yield, and the interface may be detached then
  Packet data = std::move(frame.data);
  if (frame.datagram) buf_push_header(data, 1)[0] = *frame.header.pid;
  if (!data) data = buf_alloc_wait(0);
  if (!(link.rnr_sent && ax25_recv_busy(link))) ax25_reassembly_store(link, std::move(data), frame.header.ns);
  while (link.slots[link.vr]) {
    Packet held = std::exchange(link.slots[link.vr], {});
    link.vr = (link.vr + 1) & 7;
    link.rej_sent = false;
    deliver(link, frame, std::move(held));
    if (!alive || !port) return false;
  }
  const ax25_params* params = ax25_params_of(&frame.interface);
  const uint16_t t2 = params ? params->t2 : ax25_default_params.t2;
  if (frame.poll()) {
    if (!answer_poll(link, frame.interface)) return false;
  } else if (t2 == 0) {
    ax25_send_supervisory_answer(link, ax25_flags::response);
  } else {
    timer_start_ms(link.t2, seconds_to_ms(t2));
  }
  if (link.recv_upcall && link.receive_count != 0) {
    link.recv_upcall(link, link.receive_count);
    if (!alive) return false;
  }
  return true;
}

/// RR, RNR and REJ: the peer's readiness, and what it asks to have again. False when the link went.
bool receive_supervisory(AXCB& link, const lapb_frame& frame) {
  if (frame.poll()) {
    if (!answer_poll(link, frame.interface)) return false;
  } else if (frame.final() && link.polling) {
    link.polling = false;
    link.served = false;
    link.retries = 0;
  }
  if (frame.header.type == Ax25Type::rnr) {
    const ax25_params* params = ax25_params_of(&frame.interface);
    if (link.peer_busy_since == 0) link.peer_busy_since = static_cast<uint32_t>(pc::now());
    timer_start_ms(link.t4, seconds_to_ms(params ? params->t4 : ax25_default_params.t4));
    link.window = 1;
    timer_stop(link.t1);
    return true;
  }
  link.peer_busy_since = 0;
  timer_stop(link.t4);
  if (frame.header.type == Ax25Type::rej && link.unack > 0) {
    ax25_resend(link, 0, ax25_flags::command);
    link.window = 1;
  } else if (frame.final() && link.unack > 0) {
    for (size_t i = 0; i < link.resend_queue.size(); ++i) ax25_resend(link, i, ax25_flags::command);
  }
  return true;
}

/// What every frame of a connected link ends with: queued data goes, T1 runs while an answer is owed,
/// and a link that is done or whose peer has been busy too long is disconnected.
void settle_after_input(AXCB& link, bool acknowledged) {
  const Weak<AXCB> alive = &link;
  ax25_send_iframes(link, true);
  if (!alive || link.state != Ax25State::connected) return;
  // On a plain link a frame that acknowledges nothing new leaves T1 running as it was, so that a peer
  // who keeps talking cannot hold recovery off.
  const bool dama = ax25_is_dama(link);
  const bool wanted = link.polling || (link.unack > 0 && link.peer_busy_since == 0 && !dama);
  if (!wanted) {
    if (!dama) timer_stop(link.t1);
  } else if (dama || acknowledged || !timer_running(link.t1)) {
    timer_start(link.t1);
  }
  if (link.closed && link.send_queue.empty() && link.unack == 0) {
    ax25_set_state(link, Ax25State::disc_pending);
    return;
  }
  if (link.peer_busy_since != 0 &&
      link.peer_busy_since + busy_limit_seconds < static_cast<uint32_t>(pc::now()))
    ax25_set_state(link, Ax25State::disc_pending);
}

}  // namespace

bool ax25_reassembly_store(AXCB& link, Packet frame, uint8_t ns) {
  ns &= 7;
  const uint16_t sum = byte_sum(frame);
  if (((ns + 1) & 7) == link.vr || link.slots[ns]) return false;
  if (ns != link.vr && sum == link.slot_sums[ns]) return false;
  link.slots[ns] = std::move(frame);
  link.slot_sums[ns] = sum;
  return true;
}

void lapb_connected_data(AXCB& link, lapb_frame& frame) {
  if (ax25_is_dama(link)) timer_stop(link.t1);
  const bool acknowledged = take_acknowledgement(link, frame.header.nr);
  const bool alive =
      ax25_is_i(frame.header.type) ? receive_i_frame(link, frame) : receive_supervisory(link, frame);
  if (alive) settle_after_input(link, acknowledged);
}

}  // namespace mirt
