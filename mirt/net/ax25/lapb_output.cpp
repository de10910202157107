// The sending side of a link: its frames, the I frames that the window lets go, and the space that it
// offers its user.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {
namespace {

/// The C bits that the flags of a link frame ask for.
Ax25Role role_of(int flags) {
  const bool dest_c = (flags & ax25_flags::dest_c) != 0;
  if (dest_c == ((flags & ax25_flags::source_c) != 0)) return Ax25Role::old_version;
  return dest_c ? Ax25Role::command : Ax25Role::response;
}

/// The user's transmit upcall fills the send queue. False when the link went or left Connected
/// meanwhile, or the window is full.
bool offer_send_space(AXCB& link, const Weak<AXCB>& alive) {
  const int space = ax25_send_space(link);
  if (space <= 0) return true;
  link.send_upcall(link, static_cast<size_t>(space));
  if (!alive || link.state != Ax25State::connected) return false;
  return link.unack < link.window;
}

/// A short stream piece waits while frames are outstanding, and on a link of its own until T5 has
/// passed since the last queuing, so that more can join it.
bool short_piece_waits(AXCB& link) {
  if (link.unack > 0) return true;
  const uint32_t due = link.last_queued + seconds_to_ms(ax25_link_params(link).t5);
  const auto ahead = static_cast<int32_t>(due - clock_ms());
  if (link.peer || ahead <= 0) return false;
  timer_start_ms(link.t5, static_cast<uint32_t>(ahead));
  return true;
}

/// Up to paclen bytes off the stream, behind the protocol identifier of text.
std::optional<Packet> next_stream_frame(AXCB& link, ax25_piece& front) {
  const size_t queued = front.data.length();
  const size_t paclen = std::max<size_t>(ax25_link_params(link).paclen, 1);
  if (queued < paclen && short_piece_waits(link)) return std::nullopt;
  Packet frame = buf_copy(front.data, std::min(queued, paclen));
  if (!frame) return std::nullopt;
  buf_discard(front.data, frame.length());
  if (front.data.empty()) link.send_queue.pop_front();
  buf_push_header(frame, 1)[0] = ax25_pid::text;
  return frame;
}

/// The next I frame's data: a datagram whole, as it already carries its protocol identifier, or a
/// piece of the stream. Nothing when there is none to send now.
std::optional<Packet> next_iframe(AXCB& link) {
  if (link.send_queue.empty()) return std::nullopt;
  ax25_piece& front = link.send_queue.front();
  if (!front.datagram) return next_stream_frame(link, front);
  Packet frame = std::move(front.data);
  link.send_queue.pop_front();
  return frame;
}

}  // namespace

int ax25_send_space(const AXCB& link) {
  if ((link.state != Ax25State::conn_pending && link.state != Ax25State::connected) || link.closed) return -1;
  const int64_t first =
      link.send_queue.empty() ? 0 : static_cast<int64_t>(link.send_queue.front().data.length());
  const int64_t space =
      static_cast<int64_t>(ax25_link_params(link).paclen) * (static_cast<int64_t>(link.window) - link.unack) -
      first + 1;
  return static_cast<int>(std::clamp<int64_t>(space, 0, INT32_MAX));
}

bool ax25_recv_busy(const AXCB& link) {
  if (link.peer) return ax25_send_space(*link.peer) <= 0;
  const size_t first = link.receive_queue.empty() ? 0 : link.receive_queue.front().data.length();
  return first >= ax25_link_params(link).window;
}

void ax25_send_control(AXCB& link, Ax25Type type, int flags, Packet data) {
  ax25_header header;
  header.path = link.path;
  header.role = role_of(flags);
  header.type = type;
  header.poll_final = (flags & ax25_flags::poll_final) != 0;
  if (ax25_is_i(type)) {
    header.ns = link.vs;
    link.vs = (link.vs + 1) & 7;
    if (const int pid = buf_pull_byte(data); pid >= 0) header.pid = static_cast<uint8_t>(pid);
  }
  if (ax25_is_i(type) || ax25_is_s(type)) {
    header.nr = link.vr;
    timer_stop(link.t2);  // the acknowledgement is on its way
  }

  if (type == Ax25Type::rr || type == Ax25Type::rej || type == Ax25Type::ua) link.rnr_sent = false;
  if (type == Ax25Type::rnr) link.rnr_sent = true;
  if (type == Ax25Type::rej) link.rej_sent = true;
  if (flags == ax25_flags::command_poll) link.polling = true;

  if (ax25_is_i(type) || flags == ax25_flags::command_poll) timer_start(link.t1);
  if (ax25_is_i(type)) {
    timer_start(link.t3);
    ax25_t6_start(link);
  }
  if (!data) data = buf_alloc_wait(0, link.path.length + 2);
  ax25_frame_output(&link, header, std::move(data));
}

void ax25_send_supervisory(AXCB& link, int flags) {
  Ax25Type type = Ax25Type::rr;
  if (ax25_recv_busy(link)) {
    type = Ax25Type::rnr;
  } else if (std::any_of(link.slots.begin(), link.slots.end(),
                         [](const Packet& held) { return bool(held); })) {
    type = link.rej_sent && !ax25_is_dama(link) ? Ax25Type::rr : Ax25Type::rej;
  }
  ax25_send_control(link, type, flags);
}

/// Sends the outstanding frame at `index` of the resend queue again, with the number it has.
void ax25_resend(AXCB& link, size_t index, int flags) {
  if (index >= link.resend_queue.size()) return;
  const uint8_t saved = link.vs;
  const auto number = static_cast<uint8_t>((link.vs - link.unack + index) & 7);
  link.vs = number;
  link.send_times[number] = 0;
  ax25_send_control(link, Ax25Type::i, flags, buf_dup_range(link.resend_queue[index]));
  link.vs = saved;
}

void ax25_send_iframes(AXCB& link, bool upcall) {
  timer_stop(link.t5);
  const Weak<AXCB> alive = &link;
  while (link.unack < link.window) {
    if (link.state != Ax25State::connected || link.peer_busy_since != 0) return;
    if (upcall && link.send_upcall && !offer_send_space(link, alive)) return;
    auto frame = next_iframe(link);
    if (!frame) return;
    link.send_times[link.vs] = std::max<uint32_t>(clock_ms(), 1);
    link.resend_queue.push_back(buf_dup_range(*frame));
    ++link.unack;
    ax25_send_control(link, Ax25Type::i, ax25_flags::command, std::move(*frame));
  }
}

}  // namespace mirt
