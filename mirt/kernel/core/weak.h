#pragma once

namespace mirt {

class WeakLink;

/// The member, named `anchor`, that lets a record be held by `Weak` pointers.
class Anchor {
 public:
  Anchor() = default;
  /// A copy of a record is another record: nobody holds it yet.
  Anchor(const Anchor&) {}
  Anchor& operator=(const Anchor&) { return *this; }
  ~Anchor() { release(); }

  /// Nulls every holder now, for a record that ends before its memory does.
  void release();

 private:
  friend class WeakLink;
  mutable WeakLink* first_ = nullptr;
};

/// The part of a `Weak` that does not depend on its type: one entry in an anchor's list of holders.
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
  void attach(const Anchor* anchor, void* target);
  void detach();

 private:
  const Anchor* anchor_ = nullptr;
  void* target_ = nullptr;
  WeakLink* prev_ = nullptr;
  WeakLink* next_ = nullptr;
};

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

}  // namespace mirt
