#include <algorithm>

#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/heard.h"
#include "zorv/net/ax25/lapb.h"
#include "zorv/net/ax25/route.h"

namespace zorv {
namespace {

std::list<Owned<AXCB>> links;

/// Handles count upward, so that one typed from an old listing does not name a newer link.
uint16_t unused_handle() {
  static uint16_t last = 0;
  do {
    ++last;
  } while (ax25_valid_cb(last));
  return last;
}

void load_parameters(AXCB& link, const ax25_params& params) {
  link.maxframe = params.maxframe;
  link.paclen = params.paclen;
  link.window = params.window;
  link.version = params.version;
  link.pthresh = params.pthresh;
  link.retry_limit = params.retries;
  ax25_reset_round_trip(link);
  timer_set_ms(link.t2, params.t2);
  timer_set_ms(link.t3, params.t3);
  ax25_set_idle_limit(link, params.t4);
}

/// Up to `count` bytes off the front of a packet, in a buffer of their own.
Packet take_front(Packet& from, size_t count, size_t headroom) {
  const NoWait no_wait;
  count = std::min(count, from.length());
  Packet front = buf_alloc_wait(count, headroom);
  front.commit(buf_pull_bytes(from, front.room().first(count)));
  return front;
}

/// Without a word to the peer.
void discard_link(AXCB& link) {
  const Weak<AXCB> alive = &link;
  ax25_set_state(link, Ax25State::disconnected);
  if (alive) ax25_free_cb(link);
}

}  // namespace

const char* ax25_state_name(Ax25State state) {
  constexpr const char* names[] = {"Disconnected", "Listening", "Conn pending",
                                   "Disc pending", "Connected", "Recovery"};
  return names[static_cast<int>(state) - static_cast<int>(Ax25State::disconnected)];
}

const char* ax25_reason_name(Ax25Reason reason) {
  constexpr const char* names[] = {"Normal", "DM received", "Timeout"};
  return names[static_cast<int>(reason)];
}

const std::list<Owned<AXCB>>& ax25_links() { return links; }

AXCB* ax25_cb_create(const Callsign& local, const Callsign& remote, iface* port) {
  auto record = links.size() < UINT16_MAX ? heap_new<AXCB>() : nullptr;
  if (!record) return nullptr;

  AXCB& link = *record;
  link.handle = unused_handle();
  link.iface = port;
  link.local = local;
  link.remote = remote;
  link.t1.function = [&link] { ax25_t1_expired(link); };
  link.t2.function = [&link] { ax25_lapb_output(link); };
  link.t3.function = [&link] { ax25_t3_expired(link); };
  link.t4.function = [&link] { ax25_t4_expired(link); };
  if (port) load_parameters(link, ax25_params_of(*port));
  links.push_front(std::move(record));
  return &link;
}

AXCB* ax25_cb_lookup(const Callsign& local, const Callsign& remote, const iface* port) {
  const auto found = std::find_if(links.begin(), links.end(), [&](const auto& link) {
    return link->iface == port && ax25_addr_equal(link->local, local) &&
           ax25_addr_equal(link->remote, remote);
  });
  if (found == links.end()) return nullptr;
  links.splice(links.begin(), links, found);
  return found->get();
}

void ax25_free_cb(AXCB& link) {
  links.remove_if([&](const auto& record) { return record.get() == &link; });
}

AXCB* ax25_valid_cb(uint32_t handle) {
  for (const auto& link : links) {
    if (link->handle == handle) return link.get();
  }
  return nullptr;
}

void ax25_set_state(AXCB& link, Ax25State state) {
  const Ax25State old_state = std::exchange(link.state, state);
  if (state == Ax25State::disconnected) {
    for (timer_record* timer : {&link.t1, &link.t2, &link.t3, &link.t4}) timer_stop(*timer);
    link.txq.clear();
  }
  if (state != old_state && link.s_upcall) link.s_upcall(link, old_state, state);
}

void ax25_end_link(AXCB& link, Ax25Reason reason) {
  link.reason = reason;
  ax25_set_state(link, Ax25State::disconnected);
}

AXCB* ax25_open(iface* port, const Callsign& local, const Callsign& remote, Ax25Open mode, int user) {
  AXCB* link = ax25_cb_lookup(local, remote, port);
  if (link && link->state != Ax25State::disconnected) return nullptr;
  if (!link) link = ax25_cb_create(local, remote, port);
  if (!link) return nullptr;

  link->user = user;
  link->clone = mode == Ax25Open::passive_clone;
  if (mode == Ax25Open::active) {
    const NoWait no_wait;
    ax25_establish(*link);
  } else {
    link->state = Ax25State::listening;
  }
  return link;
}

int ax25_send(AXCB& link, Packet data, uint8_t pid) {
  if (!data || link.state == Ax25State::listening) return -1;
  while (!data.empty()) {
    Packet frame = take_front(data, link.paclen, 1);
    buf_push_header(frame, 1)[0] = pid;
    link.txq.push_back(std::move(frame));
  }
  ax25_output_kick(link);
  return 0;
}

Packet ax25_recv(AXCB& link, size_t count) {
  if (link.rxq.empty()) return {};
  const bool was_busy = receiver_busy(link);
  Packet data = count == 0 ? std::move(link.rxq) : take_front(link.rxq, count, 0);
  if (was_busy && !receiver_busy(link)) ax25_send_control(link, CmdRsp::response, FrameType::rr);
  return data;
}

void ax25_close(AXCB& link) {
  if (ax25_is_up(link)) {
    ax25_disconnect(link);
  } else if (link.state == Ax25State::disc_pending) {
    ax25_set_state(link, Ax25State::disconnected);
  } else if (link.state == Ax25State::listening) {
    ax25_free_cb(link);
  }
}

void ax25_reset(AXCB& link) {
  if (ax25_is_up(link)) ax25_send_control(link, CmdRsp::command, FrameType::disc, true);
  discard_link(link);
}

void ax25_kick(AXCB& link) { ax25_t1_expired(link); }

void ax25_gc(bool /*red*/) {
  for (const auto& link : links) {
    buf_compact(link->rxq);
    buf_compact(link->reasm);
  }
}

void ax25_forget_iface(iface& leaving) {
  std::vector<Weak<AXCB>> stranded;
  for (const auto& link : links) {
    if (link->iface == &leaving) stranded.emplace_back(link.get());
  }
  for (const Weak<AXCB>& link : stranded) {
    if (link) discard_link(*link);
  }
  ax25_routes_forget(leaving);
  ax25_heard_forget(leaving);
}

}  // namespace zorv
