// The receiving half of a link: the state machine, relayed pairs and the DAMA slave.

#include <algorithm>
#include <string>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/ip/ip.h"
#include "mirt/release.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr uint32_t busy_limit_seconds = 900;

/// How a frame stands to the node.
enum class Local { relay, own, other };

/// 0 old version, 1 command, 2 response, and P/F on top.
int command_value(const ax25_frame_header& header) {
  const bool dest_c = (header.path.address(0)[6] & ax25_ssid::c_bit) != 0;
  const bool source_c = (header.path.address(1)[6] & ax25_ssid::c_bit) != 0;
  if (dest_c == source_c) return 0;
  return (dest_c ? 1 : 2) | ((header.control & ax25_ctl::pf) ? 0x10 : 0);
}

int final_for(int m) {
  return m == ax25_flags::command_poll ? ax25_flags::response_final : ax25_flags::response;
}
bool is_response(int m) { return (m & 0x0f) == 2; }

bool is_dama(const AXCB& link) { return !release::mirt4 && link.dama; }

/// A response, or a DISC, that a DAMA link sends because of a received frame: the master has the
/// channel, so the inhibit lifts only for it.
void send_answer(AXCB& link, uint8_t type, int flags) {
  ax25_params* params = ax25_params_of(link.interface.get());
  const bool lift = is_dama(link) && params;
  if (lift) params->dama_inhibit = 0;
  ax25_send_control(link, type, flags);
  if (lift) params->dama_inhibit = 1;
}

void supervisory_answer(AXCB& link, int flags) {
  ax25_params* params = ax25_params_of(link.interface.get());
  const bool lift = is_dama(link) && params;
  if (lift) params->dama_inhibit = 0;
  ax25_send_supervisory(link, flags);
  if (lift) params->dama_inhibit = 1;
}

uint16_t byte_sum(const Packet& data) {
  uint16_t sum = 0;
  for (Bytes piece : data) {
    for (uint8_t byte : piece) sum = static_cast<uint16_t>(sum + byte);
  }
  return sum;
}

void set_inhibit(iface& interface) {
  if constexpr (!release::mirt4) {
    if (ax25_params* params = ax25_params_of(&interface)) params->dama_inhibit = 1;
  }
}

/// A frame with its identifier, taken for the node itself: IP, ARP, or a segment of either.
void consume_locally(AXCB& link, iface& interface, Packet frame) {
  const int pid = buf_pull_byte(frame);
  if (link.segments_expected != 0) {
    std::array<uint8_t, 1> header{};
    const bool next = pid == ax25_pid::segment && buf_peek(frame, header) == 1 &&
                      (header[0] & 0x7f) + 1 == link.segments_expected;
    if (!next) {
      link.segment_chain = {};
      link.segments_expected = 0;
      return;
    }
    buf_discard(frame, 1);
    buf_append(link.segment_chain, std::move(frame));
    link.segments_expected = header[0] & 0x7f;
    if (link.segments_expected != 0) return;
    frame = std::move(link.segment_chain);
    link.segment_chain = {};
    consume_locally(link, interface, std::move(frame));
    return;
  }
  if (pid == ax25_pid::segment) {
    const int header = buf_pull_byte(frame);
    if (header < 0 || (header & 0x80) == 0) return;
    if ((header & 0x7f) == 0) {
      consume_locally(link, interface, std::move(frame));
      return;
    }
    link.segment_chain = std::move(frame);
    link.segments_expected = static_cast<uint16_t>(header & 0x7f);
    return;
  }
  if (pid == ax25_pid::ip) handle_ip_datagram(&interface, &interface, std::move(frame), false);
  if (pid == ax25_pid::arp) handle_arp_packet(interface, std::move(frame));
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

/// Frees the frames that N(R) acknowledges, and learns the round trip. True when it acknowledged any.
bool take_acknowledgement(AXCB& link, uint8_t nr) {
  if (((link.vs - nr) & 7) >= link.unack) return false;
  const ax25_params* params = ax25_params_of(link.interface.get());
  const uint16_t maxframe = params ? params->maxframe : ax25_default_params.maxframe;
  if (!link.polling) {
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
  while (((link.vs - nr) & 7) < link.unack && !link.resend_queue.empty()) {
    link.resend_queue.pop_front();
    --link.unack;
  }
  if (link.peer && link.peer->rnr_sent && !ax25_recv_busy(*link.peer))
    ax25_send_control(*link.peer, ax25_ctl::rr, ax25_flags::response);
  return true;
}

/// A poll gets its final answer, after the DAMA master's turn has been served. False when the link went
/// meanwhile.
bool answer_poll(AXCB& link, iface& interface) {
  if constexpr (!release::mirt4) {
    const Weak<AXCB> alive = &link;
    if (link.dama) ax25_dama_poll_service(link);
    if (!alive) return false;
  }
  ax25_send_supervisory(link, ax25_flags::response_final);
  set_inhibit(interface);
  return true;
}

/// The acknowledgement and data steps of a connected link. The link may be gone after it.
void connected_input(AXCB& link, iface& interface, Local kind, const ax25_frame_header& header, int m,
                     uint8_t type, Packet frame, bool datagram) {
  const Weak<AXCB> alive = &link;
  const Weak<iface> port = &interface;  // IP and ARP may yield, and the interface may be detached then
  const ax25_params* params = ax25_params_of(&interface);
  const ax25_params& p = params ? *params : ax25_default_params;
  if (is_dama(link)) timer_stop(link.t1);
  const bool acknowledged = take_acknowledgement(link, header.control >> 5);

  if (type == ax25_ctl::i) {
    const auto ns = static_cast<uint8_t>(header.control >> 1 & 7);
    buf_discard(frame, header.path.length + 1);
    if (!datagram && header.pid >= 0) buf_discard(frame, 1);
    if (!frame) frame = buf_alloc_wait(0);
    const bool refuse = link.rnr_sent && ax25_recv_busy(link);
    if (!refuse) ax25_reassembly_store(link, std::move(frame), ns);
    while (link.slots[link.vr]) {
      Packet data = std::move(link.slots[link.vr]);
      link.slots[link.vr] = {};
      link.vr = (link.vr + 1) & 7;
      link.rej_sent = false;
      if (kind == Local::own && datagram) {
        consume_locally(link, interface, std::move(data));
      } else if (link.peer) {
        ax25_send(link.peer, std::move(data), datagram);
      } else if (kind != Local::relay) {
        deliver_to_user(link, std::move(data), datagram);
      }
      if (!alive || !port) return;
    }
    if (m == ax25_flags::command_poll) {
      if (!answer_poll(link, interface)) return;
    } else if (p.t2 == 0) {
      supervisory_answer(link, ax25_flags::response);
    } else {
      timer_start_ms(link.t2, seconds_to_ms(p.t2));
    }
    if (link.recv_upcall && link.receive_count != 0) {
      link.recv_upcall(link, link.receive_count);
      if (!alive) return;
    }
  } else {
    if (m == ax25_flags::command_poll) {
      if (!answer_poll(link, interface)) return;
    } else if (m == ax25_flags::response_final && link.polling) {
      link.polling = false;
      link.served = false;
      link.retries = 0;
    }
    if (type == ax25_ctl::rnr) {
      if (link.peer_busy_since == 0) link.peer_busy_since = static_cast<uint32_t>(pc::now());
      timer_start_ms(link.t4, seconds_to_ms(p.t4));
      link.window = 1;
      timer_stop(link.t1);
    } else {
      link.peer_busy_since = 0;
      timer_stop(link.t4);
      if (type == ax25_ctl::rej && link.unack > 0) {
        ax25_resend(link, 0, ax25_flags::command);
        link.window = 1;
      } else if (m == ax25_flags::response_final && link.unack > 0) {
        for (size_t i = 0; i < link.resend_queue.size(); ++i) ax25_resend(link, i, ax25_flags::command);
      }
    }
  }

  ax25_send_iframes(link, true);
  if (!alive || link.state != ax25_connected) return;
  // T1 runs while an answer is owed. On a plain link a frame that acknowledges nothing new leaves it
  // running as it was, so that a peer who keeps talking cannot hold recovery off.
  const bool wanted = link.polling || (link.unack > 0 && link.peer_busy_since == 0 && !is_dama(link));
  if (!wanted) {
    if (!is_dama(link)) timer_stop(link.t1);
  } else if (is_dama(link) || acknowledged || !timer_running(link.t1)) {
    timer_start(link.t1);
  }
  if (link.closed && link.send_queue.empty() && link.unack == 0) {
    ax25_set_state(link, ax25_disc_pending);
    return;
  }
  if (link.peer_busy_since != 0 &&
      link.peer_busy_since + busy_limit_seconds < static_cast<uint32_t>(pc::now()))
    ax25_set_state(link, ax25_disc_pending);
}

void free_pair(AXCB* link) {
  if (!link) return;
  AXCB* other = link->peer;
  ax25_free_cb(link);
  if (other) ax25_free_cb(other);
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

void ax25_lapb_input(iface& interface, Packet frame, bool relay) {
  std::optional<ax25_frame_header> decoded = ax25_decode(frame);
  if (!decoded) return;
  ax25_frame_header& header = *decoded;
  const uint8_t type = ax25_frame_type(header.control);
  const uint8_t* dest = header.path.address(0);
  const uint8_t* source = header.path.address(1);
  const int m = command_value(header);
  const bool dama_mark = !release::mirt4 && (source[6] & ax25_ssid::dama) == 0;

  AXCB* found = ax25_cb_lookup(source, dest);
  Local kind = Local::relay;
  if (ax25_addr_equal(dest, ax25_iface_call(interface))) {
    kind = Local::own;
  } else if (found) {
    kind = Local::other;
  }
  if (type == ax25_ctl::sabm && kind == Local::other && relay) return;

  if (kind == Local::relay && !found) {
    if (type == ax25_ctl::ui || ax25_addr_equal(source, dest) || flexnet_station_lookup(dest, false) ||
        flexnet_station_lookup(source, false)) {
      ax25_frame_output(nullptr, std::move(frame), &interface);
      return;
    }
  }
  if (header.pid == ax25_pid::flexnet) flexnet_station_lookup(source, true);

  AXCB* link = found;
  if (link) {
    if (kind == Local::own || link->peer) {
      ax25_cb_set_path(*link, &interface, header.path, true, false);
    } else if (kind == Local::other) {
      ax25_path field = header.path;
      std::copy_n(ax25_iface_call(interface), ax25_address_length, field.address(0));
      field.address(0)[6] =
          static_cast<uint8_t>((field.address(0)[6] & ~ax25_ssid::end_bit) | (dest[6] & ax25_ssid::end_bit));
      ax25_cb_set_path(*link, &interface, field, true, false);
      ax25_addr_copy(link->path.address(1), dest);
      if (link->path.length == 2 * ax25_address_length) link->path.address(1)[6] |= ax25_ssid::end_bit;
    }
  } else {
    if (kind == Local::relay && ax25_cb_lookup(dest, source)) {
      // The far pair belongs to someone already.
      if (!is_response(m)) {
        AXCB answer;
        ax25_cb_set_path(answer, &interface, header.path, true, false);
        ax25_send_control(answer, ax25_ctl::dm, final_for(m));
      }
      return;
    }
    link = ax25_cb_create(source, dest, &interface);
    if (!link) return;
    ax25_cb_set_path(*link, &interface, header.path, true, true);
    if (kind == Local::relay) {
      AXCB* far = ax25_cb_create(dest, source, nullptr);
      if (!far) {
        ax25_free_cb(link);
        return;
      }
      link->peer = far;
      far->peer = link;
      link->relay_leg = far->relay_leg = true;
      ax25_cb_set_path(*far, nullptr, header.path, false, true, &interface);
    }
  }
  const Weak<AXCB> alive = link;

  if (type == ax25_ctl::sabm) {
    ax25_cb_set_path(*link, &interface, header.path, true, false);
    if (link->unack > 0) {
      timer_start(link->t1);
    } else {
      timer_stop(link->t1);
    }
    timer_stop(link->t2);
    timer_stop(link->t4);
    link->polling = link->rnr_sent = link->rej_sent = false;
    link->peer_busy_since = 0;
    link->vr = 0;
    link->vs = link->unack;
    link->retries = 0;
    link->served = false;
    for (Packet& held : link->slots) held = {};
    link->slot_sums = {};
    if constexpr (!release::mirt4) ax25_set_dama(*link, dama_mark);
  }

  bool datagram = false;
  if (type == ax25_ctl::i) {
    int pid = header.pid < 0 ? ax25_pid::text : header.pid;
    bool rewritten = false;
    if ((kind == Local::own || (kind == Local::other && !link->peer)) && pid == ax25_pid::text) {
      std::array<uint8_t, 3> start{};
      rewritten = buf_peek(frame, start, header.path.length + 2) == 3 && start[0] == 0x45 && start[1] == 0 &&
                  start[2] < 2;
      if (rewritten) pid = ax25_pid::ip;
    }
    if (header.pid < 0 || rewritten) {
      // From here on the frame carries the identifier that it is taken as.
      std::vector<uint8_t> bytes = buf_to_data(frame);
      if (header.pid < 0) {
        bytes.push_back(static_cast<uint8_t>(pid));
      } else {
        bytes[header.path.length + 1] = static_cast<uint8_t>(pid);
      }
      frame = buf_from_data(bytes);
      header.pid = pid;
    }
    datagram = pid != ax25_pid::text;
    if (pid == ax25_pid::ip && frame.length() >= header.path.length + 2 + 20) {
      Packet datagram_copy = buf_dup_range(frame, header.path.length + 2);
      const Weak<iface> port = &interface;
      ax25_learn_arp(datagram_copy, source, rewritten ? 2 : 1);
      if (!alive || !port) return;
    }
    link->datagram_mode = datagram;
    if (link->peer) link->peer->datagram_mode = datagram;
    timer_start(link->t3);
    if constexpr (!release::mirt4) timer_start(link->t6);
  }
  if constexpr (!release::mirt4) {
    if (link->dama) timer_start(link->t6);
    const ax25_params* params = ax25_params_of(&interface);
    if (kind == Local::relay && params && params->dama_links != 0) set_inhibit(interface);
  }

  const bool mine = kind == Local::own || (kind == Local::other && !link->peer);
  switch (link->state) {
    case ax25_disconnected:
      if (mine) {
        if (type == ax25_ctl::sabm && m != 0 && link->recv_upcall) {
          send_answer(*link, ax25_ctl::ua, final_for(m));
          if (!alive) return;
          ax25_set_state(*link, ax25_connected);
          if (!alive) return;
          timer_start(link->t3);
          if constexpr (!release::mirt4) timer_start(link->t6);
        } else {
          if (!is_response(m)) send_answer(*link, ax25_ctl::dm, final_for(m));
          if (alive) ax25_free_cb(alive);
        }
      } else if (type == ax25_ctl::sabm && m != 0 && link->peer && link->peer->state == ax25_disconnected) {
        ax25_set_state(*link->peer, ax25_conn_pending);
      } else if (type == ax25_ctl::sabm && m != 0 && link->peer && link->peer->state == ax25_conn_pending) {
        AXCB& far = *link->peer;
        ax25_cb_set_path(far, nullptr, header.path, false, true, &interface);
        ax25_send_control(far, ax25_ctl::sabm, ax25_flags::command_poll);
      } else {
        if (!is_response(m)) send_answer(*link, ax25_ctl::dm, final_for(m));
        if (alive && (!alive->peer || alive->peer->state == ax25_disconnected)) free_pair(alive);
      }
      return;
    case ax25_listen: return;
    case ax25_conn_pending:
      switch (type) {
        case ax25_ctl::sabm:
          if (m == 0) return;
          send_answer(*link, ax25_ctl::ua, final_for(m));
          if (alive) ax25_set_state(*link, ax25_connected);
          return;
        case ax25_ctl::ua:
          if (m != 0) {
            timer_start(link->t3);
            if constexpr (!release::mirt4) timer_start(link->t6);
            if constexpr (!release::mirt4) ax25_set_dama(*link, dama_mark);
            ax25_set_state(*link, ax25_connected);
          } else {
            if (link->peer && link->peer->state == ax25_disconnected)
              ax25_send_control(*link->peer, ax25_ctl::dm, ax25_flags::response_final);
            link->reason = ax25_reason::reset;
            ax25_set_state(*link, ax25_disc_pending);
          }
          return;
        case ax25_ctl::disc:
        case ax25_ctl::dm:
        case ax25_ctl::frmr:
          if (type == ax25_ctl::disc) send_answer(*link, ax25_ctl::dm, final_for(m));
          if (!alive) return;
          if (link->peer && link->peer->state == ax25_disconnected)
            ax25_send_control(*link->peer, ax25_ctl::dm, ax25_flags::response_final);
          link->reason = ax25_reason::reset;
          ax25_set_state(*link, ax25_disconnected);
          return;
        default: return;
      }
    case ax25_disc_pending:
      switch (type) {
        case ax25_ctl::i:
        case ax25_ctl::rr:
        case ax25_ctl::rnr:
        case ax25_ctl::rej:
        case ax25_ctl::sabm:
          if (is_dama(*link)) {
            send_answer(*link, ax25_ctl::disc, ax25_flags::command_poll);
          } else if (!is_response(m)) {
            ax25_send_control(*link, ax25_ctl::dm, final_for(m));
          }
          return;
        case ax25_ctl::disc:
        case ax25_ctl::dm:
        case ax25_ctl::ua:
        case ax25_ctl::frmr:
          if (type == ax25_ctl::disc) send_answer(*link, ax25_ctl::dm, final_for(m));
          if (!alive) return;
          if constexpr (!release::mirt4) ax25_set_dama(*link, false);
          ax25_set_state(*link, ax25_disconnected);
          return;
        default: return;
      }
    case ax25_connected:
      switch (type) {
        case ax25_ctl::i:
        case ax25_ctl::rr:
        case ax25_ctl::rnr:
        case ax25_ctl::rej:
          connected_input(*link, interface, kind, header, m, type, std::move(frame), datagram);
          return;
        case ax25_ctl::sabm:
          send_answer(*link, ax25_ctl::ua, final_for(m));
          if (alive) ax25_send_iframes(*link, true);
          return;
        case ax25_ctl::disc:
        case ax25_ctl::dm:
          if (type == ax25_ctl::disc) send_answer(*link, ax25_ctl::dm, final_for(m));
          if (!alive) return;
          if constexpr (!release::mirt4) ax25_set_dama(*link, false);
          ax25_set_state(*link, ax25_disconnected);
          return;
        case ax25_ctl::ua:
          link->peer_busy_since = 0;
          timer_stop(link->t4);
          if (link->unack > 0) timer_start(link->t1);
          ax25_send_iframes(*link, true);
          return;
        case ax25_ctl::frmr: ax25_set_state(*link, ax25_disc_pending); return;
        default: return;
      }
    default: return;
  }
}

}  // namespace mirt
