#include <algorithm>

#include "zorv/net/tcp/engine.h"

namespace zorv {
namespace {

bool in_window(const TCB& tcb, Seq seq) { return seq - tcb.rcv.nxt < tcb.rcv.wnd; }

bool is_acceptable(const TCB& tcb, const TcpSegment& segment) {
  const Seq first = segment.header.seq;
  const uint32_t span = segment.span();
  if (tcb.rcv.wnd == 0) return first == tcb.rcv.nxt && span == 0;
  if (span == 0) return in_window(tcb, first);
  const Seq last = first + span - 1;
  return in_window(tcb, first) || in_window(tcb, last) || tcb.rcv.nxt.within(first, last);
}

void trim_front(TCB& tcb, TcpSegment& segment) {
  tcp_header& header = segment.header;
  if (header.seq >= tcb.rcv.nxt) return;
  const uint32_t repeated = tcb.rcv.nxt - header.seq;
  tcb.rerecv += repeated;
  buf_discard(segment.data, repeated - header.flags.syn);
  header.flags.syn = false;
  header.seq = tcb.rcv.nxt;
}

void trim_back(TCB& tcb, TcpSegment& segment) {
  const uint32_t room = tcb.rcv.nxt + tcb.rcv.wnd - segment.header.seq;
  if (segment.data.length() <= room) return;
  tcb.rerecv += static_cast<uint32_t>(segment.data.length()) - room;
  buf_trim(segment.data, room);
  segment.header.flags.fin = false;
}

/// Twice the window leaves room for honest repeats. A peer that never fills the gap could otherwise pile
/// up copies until the heap is so low that the router drops everything, and nothing would free them.
bool has_room_to_hold(const TCB& tcb, const TcpSegment& segment) {
  size_t total = segment.span();
  for (const reseq_entry& held : tcb.reseq) total += held->span();
  return total <= size_t{2} * tcb.window;
}

}  // namespace

bool tcp_trim_segment(TCB& tcb, TcpSegment& segment) {
  if (!is_acceptable(tcb, segment)) {
    tcb.rerecv += segment.span();
    return false;
  }
  trim_front(tcb, segment);
  trim_back(tcb, segment);
  return true;
}

void tcp_add_resequence(TCB& tcb, TcpSegment segment) {
  if (!has_room_to_hold(tcb, segment)) return;
  reseq_entry entry = heap_new<TcpSegment>(std::move(segment));
  if (!entry) return;
  // Most come in order behind the gap, so their place is at the end.
  const auto before = std::find_if(tcb.reseq.rbegin(), tcb.reseq.rend(), [&](const reseq_entry& held) {
    return held->header.seq <= entry->header.seq;
  });
  tcb.reseq.insert(before.base(), std::move(entry));
}

std::optional<TcpSegment> tcp_take_resequence(TCB& tcb) {
  if (tcb.reseq.empty() || tcb.reseq.front()->header.seq > tcb.rcv.nxt) return std::nullopt;
  TcpSegment segment = std::move(*tcb.reseq.front());
  tcb.reseq.pop_front();
  return segment;
}

}  // namespace zorv
