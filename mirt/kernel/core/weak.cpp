#include "mirt/kernel/core/weak.h"

namespace mirt {

void Anchor::release() {
  while (first_) first_->detach();
}

void WeakLink::attach(const Anchor* anchor, void* target) {
  detach();
  if (!anchor) return;
  anchor_ = anchor;
  target_ = target;
  next_ = anchor->first_;
  if (next_) next_->prev_ = this;
  anchor->first_ = this;
}

void WeakLink::detach() {
  if (!anchor_) return;
  (prev_ ? prev_->next_ : anchor_->first_) = next_;
  if (next_) next_->prev_ = prev_;
  anchor_ = nullptr;
  target_ = nullptr;
  prev_ = next_ = nullptr;
}

}  // namespace mirt
