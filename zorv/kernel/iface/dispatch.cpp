#include "zorv/kernel/iface/dispatch.h"

#include <deque>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/iface/links.h"

namespace zorv {
namespace {

struct ReceivedPacket {
  iface* from;
  LinkClass link_class;
  Packet packet;
};

std::deque<ReceivedPacket> received_queue;

}  // namespace

void enqueue_received_now(iface* from, LinkClass link_class, Packet packet) {
  received_queue.push_back({from, link_class, std::move(packet)});
  proc_signal_event(&received_queue, 1);
}

void enqueue_received(iface* from, LinkClass link_class, Packet packet) {
  enqueue_received_now(from, link_class, std::move(packet));
  proc_yield();
}

size_t received_queue_length() { return received_queue.size(); }

void drop_received(const iface& from) {
  std::erase_if(received_queue, [&](const ReceivedPacket& entry) { return entry.from == &from; });
}

void network_process() {
  current_process->essential = true;
  for (;;) {
    // Here as well as at each tick, so that a burst of frames finds buffers.
    interrupt_pool_refill();
    while (received_queue.empty()) proc_wait_event(&received_queue);
    ReceivedPacket entry = std::move(received_queue.front());
    received_queue.pop_front();

    if (entry.from) {
      ++entry.from->frames_received;
      entry.from->last_received = secclock();
    }
    link_input(entry.from, entry.link_class, std::move(entry.packet));
    proc_yield();
  }
}

}  // namespace zorv
