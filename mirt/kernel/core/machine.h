#pragma once

#include <cstdint>
#include <span>

/// The few routines that touch the processor and the PC's chips: the interrupt flag, the 8254, the
/// clock interrupt with its own stack, the multitasker, and arithmetic on numbers longer than a word.
/// Byte order and the checksum are in bytes.h, and the interrupt controllers in kernel/pc/irq.h.
namespace mirt {

/// The interrupt flag. `disable_interrupts` returns the state that `restore_interrupts` puts back.
bool interrupts_enabled();
bool disable_interrupts();
void restore_interrupts(bool state);

/// Closes it in a scope: what interrupt handlers share is changed only so.
class InterruptsOff {
 public:
  InterruptsOff() : state_(disable_interrupts()) {}
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
  ~InterruptsOff() { restore_interrupts(state_); }

 private:
  bool state_;
};

/// An AT has a second 8259 behind the first, and is what `cpu_type` 6 or more means.
extern bool at_class_machine;

/// The DOS multitasker that the node runs under, if any; `mtask` sets `set_by_command`.
namespace multitasker {
constexpr int none = 0;
constexpr int double_dos = 1;
constexpr int desqview = 2;
constexpr int windows = 3;
constexpr int set_by_command = 4;
}  // namespace multitasker
extern int multitasker_kind;

/// The name that `ps` shows for kinds 1 to 3, and "" for the others.
const char* multitasker_name(int kind);

/// Looks for a multitasker. None is ever found here.
void detect_multitasker();

/// Gives the processor away until the next interrupt: to the multitasker, or by halting.
void yield_to_multitasker();

/// The running process's stack as a segment: its arena offset in 16-byte units. The main process runs
/// on the program's own stack, in the data segment.
uint32_t get_stack_segment();

/// Counter 0 of the 8254, as count / 2 with the output bit on top: a value that falls steadily through
/// each tick, from FFFF to 0.
uint16_t read_pit_counter();

/// The clock interrupt: the handler then runs on the interrupt stack at every tick. `unhook_timer_tick`
/// puts back what was there before.
void hook_timer_tick(void (*handler)());
void unhook_timer_tick();

/// Words of the interrupt stack, and how many of them no handler has reached yet.
constexpr int interrupt_stack_words = 512;
void interrupt_stack_fill();
int interrupt_stack_free();

/// A key from the console without waiting: 0-255, or -1 when none is there.
int dos_console_read();

/// A number held in 16-bit words, the most significant first, divided or multiplied in place by a word.
/// The divide returns the remainder, and leaves the number as it is for a divisor of 0 (returning 0);
/// the multiply returns what is carried out of the top.
uint16_t multiword_divide(uint16_t divisor, std::span<uint16_t> words);
uint16_t multiword_multiply(uint16_t factor, std::span<uint16_t> words);

/// The processor's class: 0 8088, 1 8086, 2 V20, 3 V30, 4 80188, 5 80186, 6 80286, 7 80386 or later.
/// Always 7 here.
constexpr int cpu_type() { return 7; }

}  // namespace mirt
