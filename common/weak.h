#pragma once

/// A weak pointer for intrusive records. Both nodes use it, so it lives beside the platform: it is
/// plain C++ with nothing of either node in it.
namespace vek {

class WeakLink;

/// The member, named `anchor`, that lets a record be held by `Weak` pointers. It keeps the list of
/// its holders, and nulls them all when the record goes.
class Anchor {
 public:
  Anchor() = default;
  /// A copy of a record is another record, which nobody holds yet.
  Anchor(const Anchor&) {}
  Anchor& operator=(const Anchor&) { return *this; }
  ~Anchor() { release(); }

  /// Nulls every holder now, for a record that ends before its memory does.
  inline void release();

 private:
  friend class WeakLink;
  mutable WeakLink* holders_ = nullptr;
};

/// What a `Weak` is apart from its type: one entry in its anchor's list of holders.
class WeakLink {
 public:
  WeakLink() = default;
  WeakLink(const WeakLink& other) { attach(other.anchor_, other.target_); }
  WeakLink& operator=(const WeakLink& other) {
    if (this != &other) attach(other.anchor_, other.target_);
    return *this;
  }
  ~WeakLink() { detach(); }

  void* target() const { return target_; }

  void attach(const Anchor* anchor, void* target) {
    detach();
    if (!anchor) return;
    anchor_ = anchor;
    target_ = target;
    after_ = anchor->holders_;
    if (after_) after_->before_ = this;
    anchor->holders_ = this;
  }

  void detach() {
    if (!anchor_) return;
    if (before_) {
      before_->after_ = after_;
    } else {
      anchor_->holders_ = after_;
    }
    if (after_) after_->before_ = before_;
    anchor_ = nullptr;
    target_ = nullptr;
    before_ = after_ = nullptr;
  }

 private:
  const Anchor* anchor_ = nullptr;
  void* target_ = nullptr;
  WeakLink* before_ = nullptr;
  WeakLink* after_ = nullptr;
};

void Anchor::release() {
  while (holders_) holders_->detach();
}

/// A pointer that turns null when its record is freed. It allocates nothing.
///
/// Every wait lets other processes run, and they may free what you hold. This is the answer:
///
///     const Weak<TCB> alive = &tcb;
///     tcb.state_upcall(tcb, old_state, tcb.state);
///     if (!alive) return;
template <class T>
class Weak {
 public:
  Weak() = default;
  Weak(T* record) {
    if (record) link_.attach(&record->anchor, record);
  }

  T* get() const { return static_cast<T*>(link_.target()); }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }

 private:
  WeakLink link_;
};

}  // namespace vek
