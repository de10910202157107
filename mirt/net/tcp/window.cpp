// The receive window: what of a segment lies in it, and the segments that came ahead of their turn.

#include <algorithm>

#include "mirt/kernel/core/heap.h"
#include "mirt/net/tcp/engine.h"

namespace mirt {
namespace {

using Segment = tcp_reseq_node;

bool tcp_in_window(const TCB& tcb, Seq seq) {
  return tcb.rcv.wnd > 0 && seq_within(seq, tcb.rcv.nxt, tcb.rcv.nxt + (tcb.rcv.wnd - 1u));
}

/// Whether any of the segment lies in the receive window. A closed window takes only a segment that
/// uses no sequence numbers and comes at rcv.nxt.
bool acceptable(const TCB& tcb, const Segment& segment) {
  const tcp_header& header = segment.header;
  const uint32_t span = tcp_segment_span(segment);
  if (tcb.rcv.wnd == 0) return header.seq == tcb.rcv.nxt && span == 0;
  const Seq last = header.seq + (span - 1);
  return tcp_in_window(tcb, header.seq) ||
         (span > 0 && (tcp_in_window(tcb, last) || seq_within(tcb.rcv.nxt, header.seq, last)));
}

/// Drops what was received before: a SYN first, then data up to rcv.nxt.
void trim_front(TCB& tcb, Segment& segment) {
  tcp_header& header = segment.header;
  if (tcb.rcv.nxt <= header.seq) return;
  uint32_t dup = tcb.rcv.nxt - header.seq;
  tcb.rerecv += dup;
  if (header.flags.syn) {
    header.flags.syn = false;
    header.seq += 1;
    --dup;
  }
  dup = std::min<uint32_t>(dup, segment.length);
  buf_discard(segment.data, dup);
  header.seq += dup;
  segment.length = static_cast<uint16_t>(segment.length - dup);
}

/// Drops the data beyond the window, and with it the FIN.
void trim_back(TCB& tcb, Segment& segment) {
  tcp_header& header = segment.header;
  const auto excess = static_cast<int32_t>((header.seq + segment.length) - (tcb.rcv.nxt + tcb.rcv.wnd));
  if (excess <= 0) return;
  const auto cut = std::min<uint32_t>(static_cast<uint32_t>(excess), segment.length);
  tcb.rerecv += cut;
  segment.length = static_cast<uint16_t>(segment.length - cut);
  buf_trim(segment.data, segment.length);
  header.flags.fin = false;
}

}  // namespace

int tcp_trim_segment(TCB& tcb, Segment& segment) {
  if (!acceptable(tcb, segment)) {
    tcb.rerecv += tcp_segment_span(segment);
    segment.data = {};
    segment.length = 0;
    return -1;
  }
  // A closed window takes its one segment as it is.
  if (tcb.rcv.wnd == 0) return 0;
  trim_front(tcb, segment);
  trim_back(tcb, segment);
  return 0;
}

void tcp_add_reseq(TCB& tcb, Segment segment) {
  size_t held = segment.length;
  for (const auto& node : tcb.reseq) held += node->length;
  if (held > tcb.rcv.wnd) {
    tcb.rerecv += tcp_segment_span(segment);
    return;
  }
  Owned<tcp_reseq_node> node = heap_new<tcp_reseq_node>(std::move(segment));
  if (!node) return;
  const auto after = std::find_if(tcb.reseq.begin(), tcb.reseq.end(),
                                  [&](const auto& queued) { return queued->header.seq > node->header.seq; });
  tcb.reseq.insert(after, std::move(node));
}

bool tcp_get_reseq(TCB& tcb, Segment& segment) {
  if (tcb.reseq.empty() || !seq_ge(tcb.rcv.nxt, tcb.reseq.front()->header.seq)) return false;
  segment = std::move(*tcb.reseq.front());
  tcb.reseq.pop_front();
  return true;
}

}  // namespace mirt
