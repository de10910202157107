#include "mirt/kernel/iface/received.h"

#include <deque>
#include <utility>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/trace/trace.h"

namespace mirt {
namespace {

struct ReceivedPacket {
  received_packet_header header;
  Packet packet;
};

std::deque<ReceivedPacket> received_packet_queue;

}  // namespace

void enqueue_received(iface* from, LinkClass link_class, Packet packet) {
  if (!packet) return;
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
