#pragma once

#include <cstddef>
#include <memory>

namespace pc {

/// A stack of its own, and the place where execution left it. Switching makes no system call.
///
/// C++ exceptions work inside a context, but its destructors and catch blocks may switch only to a
/// context that switches straight back, since the run-time keeps one list of exceptions in flight.
class Context {
 public:
  /// Adopts the stack that the program is running on.
  static std::unique_ptr<Context> of_program();

  /// The first switch to the new context calls `entry`, which must end in `leave_for`.
  /// Null when the host has no room for the stack.
  static std::unique_ptr<Context> create(void (*entry)());

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  /// Called on the running context; returns when another switches back to it. Keeps `errno`.
  void switch_to(Context& next);

  /// The last switch of a context, after which it can be destroyed.
  [[noreturn]] void leave_for(Context& next);

  /// From here on a running context that reaches the guard below its stack calls the handler, on a stack
  /// of its own, with how far below the stack the fault was. The handler must end the program. Any
  /// other fault is left to what handled it before.
  static void on_overflow(void (*handler)(size_t bytes_below));

  /// Bytes of stack: in all, at the deepest so far, and at the last switch.
  static constexpr size_t stack_bytes = 512 * 1024;
  size_t deepest_use() const;
  size_t current_use() const;

 private:
  Context() = default;
  static void start();
  void transfer(Context& next, void** sanitizer_state);

  std::byte* bottom_ = nullptr;
  void* saved_ = nullptr;
  void (*entry_)() = nullptr;
};

}  // namespace pc
