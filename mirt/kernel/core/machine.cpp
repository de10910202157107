/*
 * Wraps the platform's interrupt flag, timer, keyboard and contexts for the kernel, and does
 * arithmetic on multiword numbers. A tick enters through `clock_interrupt_entry`, which switches
 * from the running process to the interrupt context; that runs the hooked handler and switches
 * back. `tick_handler`, `interrupted` and `interrupt_context` carry this hand-over, so the context
 * has to exist before ticks can leave the process's stack.
 */
#include "mirt/kernel/core/machine.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "mirt/kernel/core/process.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/keyboard.h"
#include "platform/processor.h"

namespace mirt {

bool at_class_machine = cpu_type() >= 6;
int multitasker_kind = multitasker::none;

namespace {

void (*tick_handler)() = nullptr;

/// The clock interrupt runs on a stack of its own, as on the PC, so that `ps` can tell how deep it goes.
std::unique_ptr<pc::Context> interrupt_context;
pc::Context* interrupted = nullptr;

// Must never return: each switch back suspends the loop, and the next tick resumes it just after
// that switch.
void interrupt_stack_body() {
  for (;;) {
    if (tick_handler) tick_handler();
    interrupt_context->switch_to(*interrupted);
  }
}

void clock_interrupt_entry() {
  interrupted = current_process ? current_process->context.get() : nullptr;
  // With no process context to come back to, or no interrupt context yet, the handler runs on
  // whatever stack is current.
  if (!interrupted || !interrupt_context) {
    if (tick_handler) tick_handler();
    return;
  }
  interrupted->switch_to(*interrupt_context);
}

}  // namespace

bool interrupts_enabled() { return pc::interrupts_enabled(); }

bool disable_interrupts() {
  // The state is read before the flag is cleared, so nested pairs work: an inner restore leaves
  // interrupts off if they were off already.
  const bool state = pc::interrupts_enabled();
  pc::set_interrupts_enabled(false);
  return state;
}

void restore_interrupts(bool state) { pc::set_interrupts_enabled(state); }

const char* multitasker_name(int kind) {
  static constexpr const char* names[] = {"", "DoubleDos", "DesqView", "Windows3"};
  return kind >= 0 && kind < static_cast<int>(std::size(names)) ? names[kind] : "";
}

void detect_multitasker() { multitasker_kind = multitasker::none; }

// No multitasker is ever found, so this is the halt until the next interrupt.
void yield_to_multitasker() { pc::idle(); }

uint32_t get_stack_segment() {
  const process_record* self = current_process;
  const void* stack =
      self && self->stack_charge ? self->stack_charge.get() : static_cast<const void*>(&current_process);
  return pc::shown_address(stack) >> 4;
}

uint16_t read_pit_counter() {
  const bool state = disable_interrupts();
  const auto phase = static_cast<uint32_t>(pc::timer_counts() % pc::counts_per_tick);
  restore_interrupts(state);
  // In mode 3 the count runs down by two from 65536 twice a period, the output high the first time.
  constexpr uint32_t half = pc::counts_per_tick / 2;
  const uint32_t count = (pc::counts_per_tick - 2 * (phase % half)) & 0xffff;
  const bool output = phase < half;
  const uint32_t value = count / 2;
  // At count 0 the output bit is flipped, so that zero ends a half period instead of starting one.
  // With 65536 counts a tick, phase 1 gives FFFF, phase 32768 gives 8000, phase 32769 gives 7FFF,
  // and phase 0 gives 0.
  return static_cast<uint16_t>(value | uint32_t{value == 0 ? !output : output} << 15);
}

void hook_timer_tick(void (*handler)()) {
  tick_handler = handler;
  if (!interrupt_context) interrupt_context = pc::Context::create(interrupt_stack_body);
  pc::set_tick_handler(clock_interrupt_entry);
}

void unhook_timer_tick() {
  pc::set_tick_handler(nullptr);
  tick_handler = nullptr;
}

void interrupt_stack_fill() {
  if (!interrupt_context) interrupt_context = pc::Context::create(interrupt_stack_body);
}

int interrupt_stack_free() {
  if (!interrupt_context) return interrupt_stack_words;
  constexpr size_t whole = pc::Context::stack_bytes;
  // Scales the depth to the nominal 512 words, rounding up so that a partly used word counts as
  // used: half the real stack reads as 256.
  const size_t used = (interrupt_context->deepest_use() * interrupt_stack_words + whole - 1) / whole;
  return interrupt_stack_words - static_cast<int>(std::min<size_t>(used, interrupt_stack_words));
}

int dos_console_read() {
  const auto key = pc::keyboard_read();
  return key ? *key : -1;
}

uint16_t multiword_divide(uint16_t divisor, std::span<uint16_t> words) {
  if (divisor == 0) return 0;
  uint32_t remainder = 0;
  for (uint16_t& word : words) {
    const uint32_t part = remainder << 16 | word;
    // The quotient fits a word because the remainder carried in is below the divisor: {1, 0} by 2
    // gives {0, 8000 hex}, remainder 0.
    word = static_cast<uint16_t>(part / divisor);
    remainder = part % divisor;
  }
  return static_cast<uint16_t>(remainder);
}

uint16_t multiword_multiply(uint16_t factor, std::span<uint16_t> words) {
  uint32_t carry = 0;
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    // Cannot overflow: FFFF times FFFF plus the largest carry, FFFE, is FFFEFFFF.
    const uint32_t part = uint32_t{*word} * factor + carry;
    *word = static_cast<uint16_t>(part);
    carry = part >> 16;
  }
  return static_cast<uint16_t>(carry);
}

}  // namespace mirt
