#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/net/tcp/round_trip.h"
#include "mirt/release.h"
#include "platform/arena.h"

namespace mirt {

uint16_t tcp_window = 2048;
int16_t tcp_retries = 5;
uint16_t tcp_mss = 512;
uint32_t tcp_irtt = 5000;
bool tcp_trace = false;
bool tcp_syndata = false;

MibTable<TcpMib, 15> tcp_mib{{{
    {"RtoAlgorithm", 4},
    {"RtoMin", 0},
    {"RtoMax", UINT32_MAX},
    {"MaxConn", UINT32_MAX},
    {"ActiveOpens"},
    {"PassiveOpens"},
    {"AttemptFails"},
    {"EstabResets"},
    {"CurrEstab"},
    {"InSegs"},
    {"OutSegs"},
    {"RetransSegs"},
    {nullptr},
    {"InErrs"},
    {"OutRsts"},
}}};

uint16_t mailbox_user_count = 0;

TCB* tcb_list = nullptr;

namespace {

constexpr const char* state_names[] = {
    "",           "Closed",     "Listen",     "SYN sent", "SYN rcvd", "Established",
    "FIN wait 1", "FIN wait 2", "Close wait", "Last ACK", "Closing",  "Time wait",
};

constexpr const char* reason_names[] = {"Normal", "Reset/Refused", "Timeout", "ICMP"};

bool counts_as_established(TcpState state) {
  return state == TcpState::established || state == TcpState::close_wait;
}

void count_state_change(TcpState old_state, TcpState state) {
  using enum TcpState;
  if (old_state == closed && state == syn_sent) ++tcp_mib[TcpMib::active_opens];
  if (old_state == listen && state == syn_received) ++tcp_mib[TcpMib::passive_opens];
  if ((old_state == syn_sent && state == closed) ||
      (old_state == syn_received && (state == closed || state == listen))) {
    ++tcp_mib[TcpMib::attempt_fails];
  }
  if (counts_as_established(old_state) && (state == closed || state == listen))
    ++tcp_mib[TcpMib::estab_resets];

  const int change = counts_as_established(state) - counts_as_established(old_state);
  tcp_mib[TcpMib::curr_estab] += static_cast<uint32_t>(change);
  if constexpr (!release::mirt4) mailbox_user_count = static_cast<uint16_t>(mailbox_user_count + change);
}

TCB** link_to(const TCB& tcb) {
  TCB** link = &tcb_list;
  while (*link && *link != &tcb) link = &(*link)->next;
  return *link ? link : nullptr;
}

void destroy(TCB* tcb) {
  tcb->~TCB();
  heap_free(tcb);
}

}  // namespace

const char* tcp_state_name(TcpState state) {
  const auto index = static_cast<size_t>(state);
  return index < std::size(state_names) ? state_names[index] : "";
}

const char* tcp_reason_name(TcpReason reason) {
  const auto index = static_cast<size_t>(reason);
  return index < std::size(reason_names) ? reason_names[index] : "";
}

uint32_t tcp_handle(const TCB& tcb) { return pc::shown_address(&tcb); }

TCB* tcp_find_control_block(const tcp_connection& conn) {
  for (TCB** link = &tcb_list; *link; link = &(*link)->next) {
    TCB* tcb = *link;
    if (tcb->conn != conn) continue;
    *link = tcb->next;
    tcb->next = tcb_list;
    tcb_list = tcb;
    return tcb;
  }
  return nullptr;
}

TCB* tcp_find_handle(uint32_t handle) {
  for (TCB* tcb = tcb_list; tcb; tcb = tcb->next) {
    if (tcp_handle(*tcb) == handle) return tcb;
  }
  return nullptr;
}

TCB* tcp_new_control_block(const tcp_connection& conn) {
  if (TCB* existing = tcp_find_control_block(conn)) return existing;
  void* block = heap_alloc(sizeof(TCB));
  if (!block) return nullptr;
  TCB* tcb = new (block) TCB;
  tcb->conn = conn;
  tcb->mss = tcb->cwind = tcp_usable_mss(tcp_mss);
  tcb->ssthresh = UINT16_MAX;
  const rtt_cache_slot* known = rtt_cache_find(conn.remote.address);
  tcb->srtt = known ? known->srtt : tcp_irtt;
  tcb->mdev = known ? known->mdev : 0;
  timer_set_ms(tcb->timer, tcb->srtt);
  tcb->timer.function = [tcb] { tcp_timer_fired(*tcb); };
  tcb->next = tcb_list;
  tcb_list = tcb;
  return tcb;
}

int tcp_discard_control_block(TCB& tcb) {
  TCB** link = link_to(tcb);
  if (!link) return -1;
  *link = tcb.next;
  timer_stop(tcb.timer);
  destroy(&tcb);
  return 0;
}

void tcp_change_state(TCB& tcb, TcpState state) {
  const TcpState old_state = tcb.state;
  tcb.state = state;
  if (tcp_trace) {
    // The network and timer processes change states too, and they never wait: a full socket loses it.
    const NoWait no_wait;
    out_printf("TCB %lx %s -> %s\n", static_cast<unsigned long>(tcp_handle(tcb)), tcp_state_name(old_state),
               tcp_state_name(state));
  }
  count_state_change(old_state, state);

  const Weak<TCB> alive = &tcb;
  if (tcb.s_upcall) tcb.s_upcall(tcb, old_state, state);
  if (!alive || tcb.state != state) return;
  if ((state == TcpState::syn_received || state == TcpState::established) && tcb.t_upcall) {
    const long room = long{tcb.window} - long{tcb.sndcnt};
    tcb.t_upcall(tcb, static_cast<int>(std::max(room, 0L)));
  }
}

void tcp_finish(TCB& tcb, TcpReason reason) {
  timer_stop(tcb.timer);
  tcb.reason = reason;
  tcb.reseq.clear();
  tcp_change_state(tcb, TcpState::closed);
}

void tcp_start_syn(TCB& tcb) {
  tcb.iss = Seq{clock_ms() * 4096};
  tcb.snd.una = tcb.snd.nxt = tcb.snd.ptr = tcb.snd.wl2 = tcb.rttseq = tcb.iss;
  ++tcb.sndcnt;
  tcb.force = true;
}

}  // namespace mirt
