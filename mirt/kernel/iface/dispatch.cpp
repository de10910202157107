#include "mirt/kernel/iface/dispatch.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/iface/links.h"
#include "mirt/kernel/trace/trace.h"

namespace mirt {
namespace {

struct ReceivedPacket {
  received_packet_header header;
  Packet packet;
};

std::deque<ReceivedPacket> received_packet_queue;

/// While memory is scarce, a flood faster than the network process would pile up here until the memory
/// guard ends the node. So the frames from outside that wait may then number no more than pool buffers
/// fill half a threshold; one more is lost, as a frame is for which the pool has no buffer. The node's
/// own datagrams, on their way out or to itself, always wait their turn.
bool queue_is_full(const iface* from) {
  if (from == nullptr || from == &loopback_iface() || !heap_is_scarce()) return false;
  const size_t room = heap_settings.threshold / 2 / std::max<size_t>(interrupt_pool.ibufsize, 1);
  return received_packet_queue.size() >= std::max<size_t>(room, 1);
}

}  // namespace

void enqueue_received(iface* from, LinkClass link_class, Packet packet) {
  if (!packet) return;
  if (queue_is_full(from)) {
    ++interrupt_pool.ibuffail;
    return;
  }
  received_packet_queue.push_back({{from, link_class}, std::move(packet)});
  proc_signal_event(&received_packet_queue, 1);
}

size_t received_queue_length() { return received_packet_queue.size(); }

void drop_received(const iface& from) {
  std::erase_if(received_packet_queue,
                [&](const ReceivedPacket& entry) { return entry.header.from == &from; });
}

void network_process() {
  current_process->essential = true;
  for (;;) {
    // Here as well as at each tick, so that a burst of frames finds buffers.
    interrupt_pool_refill();
    while (received_packet_queue.empty()) proc_wait_event(&received_packet_queue);
    ReceivedPacket entry = std::move(received_packet_queue.front());
    received_packet_queue.pop_front();
    const Weak<iface> from = entry.header.from;
    trace_dump_packet(entry.header.from, trace_direction::received, entry.header.link_class, entry.packet);
    // Tracing may wait, and the interface be detached meanwhile.
    if (entry.header.from && !from) continue;
    link_input(entry.header, std::move(entry.packet));
    // Other processes run between two packets, however many are queued.
    proc_yield();
  }
}

}  // namespace mirt
