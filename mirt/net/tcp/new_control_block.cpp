#include "mirt/kernel/core/heap.h"
#include "mirt/net/tcp/round_trip.h"
#include "mirt/net/tcp/tcb.h"

namespace mirt {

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

}  // namespace mirt
