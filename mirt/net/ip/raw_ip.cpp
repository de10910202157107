#include "mirt/net/ip/raw_ip.h"

#include "mirt/kernel/core/heap.h"

namespace mirt {

raw_ip_control_block* raw_ip_list = nullptr;

raw_ip_control_block* raw_ip_bind(uint8_t protocol, RawIpUpcall upcall) {
  void* memory = heap_alloc(sizeof(raw_ip_control_block));
  if (!memory) return nullptr;
  auto* block =
      new (memory) raw_ip_control_block{.next = raw_ip_list, .upcall = upcall, .protocol = protocol};
  raw_ip_list = block;
  return block;
}

void raw_ip_release(raw_ip_control_block& block) {
  for (raw_ip_control_block** link = &raw_ip_list; *link; link = &(*link)->next) {
    if (*link != &block) continue;
    *link = block.next;
    block.~raw_ip_control_block();
    heap_free(&block);
    return;
  }
}

}  // namespace mirt
