#include "zorv/net/ip/raw_ip.h"

#include <vector>

#include "zorv/kernel/core/heap.h"

namespace zorv {
namespace {

/// The newest first.
std::vector<Owned<raw_ip_control_block>> blocks;

void deliver_copy(raw_ip_control_block& block, const ip_header& ip, const Packet& data) {
  Packet copy = buf_dup_range(data);
  if (copy.length() != data.length()) return;
  encode_ip_header(ip, copy, IpChecksum::keep);
  buf_enqueue(block.rcvq, std::move(copy));
  if (block.upcall) block.upcall(block);
}

}  // namespace

raw_ip_control_block* raw_ip_bind(uint8_t protocol, raw_ip_control_block::Upcall upcall) {
  auto block = heap_new_wait<raw_ip_control_block>();
  block->protocol = protocol;
  block->upcall = upcall;
  return blocks.insert(blocks.begin(), std::move(block))->get();
}

void raw_ip_release(raw_ip_control_block* block) {
  std::erase_if(blocks, [&](const auto& bound) { return bound.get() == block; });
}

bool raw_ip_deliver(const ip_header& ip, const Packet& data) {
  std::vector<Weak<raw_ip_control_block>> takers;
  for (const auto& block : blocks) {
    if (block->protocol == ip.protocol) takers.emplace_back(block.get());
  }
  for (const auto& block : takers) {
    if (block) deliver_copy(*block, ip, data);
  }
  return !takers.empty();
}

void raw_ip_compact() {
  for (const auto& block : blocks) {
    for (Packet& datagram : block->rcvq) buf_compact(datagram);
  }
}

}  // namespace zorv
