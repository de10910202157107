#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <vector>

#include "zorv/kernel/core/heap.h"
#include "zorv/kernel/core/weak.h"

namespace zorv {

/// Owns the control blocks of a transport, the most recently matched first. It gives each a `handle`,
/// never 0 and unique among them, by which the operator can name it.
template <class Block>
class ControlBlockList {
 public:
  /// Null, and the block is freed, when every handle is taken.
  Block* add(Owned<Block> block) {
    if (!block || blocks_.size() == UINT16_MAX) return nullptr;
    do {
      ++last_handle_;
    } while (last_handle_ == 0 || with_handle(last_handle_));
    block->handle = last_handle_;
    blocks_.push_front(std::move(block));
    return blocks_.front().get();
  }

  void remove(const Block& block) {
    const auto at = std::find_if(begin(), end(), [&](const auto& each) { return each.get() == &block; });
    if (at != end()) blocks_.erase(at);
  }

  /// The first block that matches, which moves to the front.
  template <class Predicate>
  Block* find(Predicate matches) {
    const auto at = std::find_if(begin(), end(), [&](const auto& each) { return matches(*each); });
    if (at == end()) return nullptr;
    blocks_.splice(begin(), blocks_, at);
    return at->get();
  }

  Block* with_handle(uint32_t handle) const {
    const auto at = std::find_if(begin(), end(), [&](const auto& each) { return each->handle == handle; });
    return at == end() ? nullptr : at->get();
  }

  /// Do not walk the list across a wait. Walk a snapshot, and skip the entries that have turned null.
  auto begin() const { return blocks_.begin(); }
  auto end() const { return blocks_.end(); }
  std::vector<Weak<Block>> snapshot() const {
    std::vector<Weak<Block>> all;
    all.reserve(blocks_.size());
    for (const auto& block : blocks_) all.emplace_back(block.get());
    return all;
  }

 private:
  std::list<Owned<Block>> blocks_;
  uint16_t last_handle_ = 0;
};

}  // namespace zorv
