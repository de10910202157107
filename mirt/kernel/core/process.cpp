#include "mirt/kernel/core/process.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "mirt/kernel/core/hooks.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "platform/arena.h"
#include "platform/machine.h"
#include "platform/processor.h"

namespace mirt {

process_record* current_process = nullptr;
const size_t proc_name_length = release::mirt4 ? 28 : 16;

/// Records in arrival order, linked through their own `prev` and `next`, so that queueing, the
/// busiest thing the node does, allocates nothing.
struct RunQueue {
  process_record* head = nullptr;
  process_record* tail = nullptr;
  /// One bit for each event that some record here may wait on: a signal that no bit answers need not
  /// walk the queue. A bit can outlive its waiter, but a waiter never lacks its bit.
  uint64_t marks = 0;
};

namespace {

/// Thrown inside a process to unwind its stack.
struct Unwound {};

process_record* program_process = nullptr;  ///< the first one, on the program's own stack
RunQueue ready_queue;
RunQueue suspended_queue;
std::array<RunQueue, release::mirt4 ? wait_chains : 1> wait_queues;

/// The processes that ended themselves, which only another process can free.
std::deque<Weak<process_record>> kill_queue;

uint64_t mark_of(Event event) {
  if (event == nullptr) return 0;
  const uint64_t spread = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event)) * 0x9E3779B97F4A7C15ull;
  return uint64_t{1} << (spread >> 58);
}

RunQueue& wait_queue_of(Event event) {
  if constexpr (release::mirt4) {
    return wait_queues[static_cast<size_t>(event_hash(event))];
  } else {
    return wait_queues.front();
  }
}

/// Which queue a record is in follows from its state alone.
RunQueue& queue_for(const process_record& process) {
  if (process.suspended) return suspended_queue;
  if (process.waiting) return wait_queue_of(process.event);
  return ready_queue;
}

void append(process_record& process) {
  RunQueue& queue = queue_for(process);
  queue.marks |= mark_of(process.event);
  process.next = nullptr;
  process.prev = queue.tail;
  if (queue.tail != nullptr) {
    queue.tail->next = &process;
  } else {
    queue.head = &process;
  }
  queue.tail = &process;
  process.queue = &queue;
}

void unlink(process_record& process) {
  RunQueue* queue = process.queue;
  if (queue == nullptr) return;
  if (process.next != nullptr) {
    process.next->prev = process.prev;
  } else {
    queue->tail = process.prev;
  }
  if (process.prev != nullptr) {
    process.prev->next = process.next;
  } else {
    queue->head = process.next;
  }
  process.queue = nullptr;
}

/// After a change of state, a queued record goes to the tail of the queue that the state names. The
/// running process is in no queue and stays so.
void follow_state(process_record& process) {
  if (process.queue == nullptr) return;
  unlink(process);
  append(process);
}

void stop_waiting(process_record& process, int value) {
  process.waiting = false;
  process.event = nullptr;
  process.wake_value = value;
  follow_state(process);
}

/// Wakes up to `limit` waiters on the event in one queue. A walk that reaches the end also learns
/// which events the queue still waits on.
int wake_in(RunQueue& queue, Event event, int limit) {
  if (limit <= 0 || (queue.marks & mark_of(event)) == 0) return 0;
  uint64_t remaining = 0;
  int woken = 0;
  process_record* at = queue.head;
  for (; at != nullptr && woken < limit;) {
    process_record& candidate = *at;
    at = at->next;
    if (candidate.event == event) {
      stop_waiting(candidate, wake::signal);
      ++woken;
    } else {
      remaining |= mark_of(candidate.event);
    }
  }
  if (at == nullptr) queue.marks = remaining;
  return woken;
}

/// Takes the head of the ready queue. Interrupt handlers are what make a process ready, so while none
/// is the machine idles.
process_record& first_ready() {
  while (!ready_queue.head) yield_to_multitasker();
  process_record* const chosen = ready_queue.head;
  unlink(*chosen);
  return *chosen;
}

/// Makes `next` the running process, with its own interrupt state.
void become(process_record& next) {
  current_process->interrupts_on = pc::interrupts_enabled();
  current_process = &next;
  pc::set_interrupts_enabled(next.interrupts_on);
}

void switch_to(process_record& next) {
  if (&next == current_process) return;
  pc::Context& from = *current_process->context;
  become(next);
  from.switch_to(*next.context);
}

/// The caller is in a queue already. Runs the others, and returns what the caller is woken with; a kill
/// unwinds it instead.
int give_up_processor() {
  process_record& self = *current_process;
  switch_to(first_ready());
  if (self.killed_by != nullptr) throw Unwound{};
  return std::exchange(self.wake_value, wake::signal);
}

/// Before the kernel runs, under a `NoWait`, and while a process ends, nothing may switch.
bool switching_barred() {
  const process_record* self = current_process;
  return self == nullptr || self->ending || self->no_wait_depth > 0;
}

void hand_to_killer(process_record& process) {
  kill_queue.emplace_back(&process);
  proc_signal_event(&kill_queue);
}

/// What a process holds beyond its record and stack.
void let_go(process_record& process) {
  process.body = nullptr;
  process.input = Socket();
  process.output = Socket();
  timer_stop(process.alarm);
}

/// Where every process but the first begins, on its own stack.
void process_start() {
  process_record& self = *current_process;
  // An alert that came before the first run ends the first wait.
  self.deferred_alert = self.wake_value;
  self.wake_value = wake::signal;
  self.on_stack = true;
  try {
    self.body();
  } catch (const Unwound&) {
  }
  self.on_stack = false;
  self.ending = true;
  let_go(self);

  // The stack cannot be freed while it runs: whoever unwound it, or else the killer, frees it.
  process_record* next = self.killed_by;
  if (next == nullptr) {
    hand_to_killer(self);
    next = &first_ready();
  }
  become(*next);
  self.context->leave_for(*next->context);
}

/// Frees a process other than the running one. One whose body is on its stack is first switched to
/// and unwound, and switches back here when that is done.
void free_process(process_record& victim) {
  const NoWait hold_on;
  victim.ending = true;
  timer_stop(victim.alarm);
  unlink(victim);
  run_kill_hooks(victim);

  if (victim.on_stack) {
    process_record& self = *current_process;
    self.killing = true;
    victim.killed_by = &self;
    switch_to(victim);
    self.killing = false;
  }
  let_go(victim);
  proc_signal_event(&victim);
  victim.~process_record();
  heap_free(&victim);
}

process_record& place_record(void* block, std::string name, int stack_words,
                             std::unique_ptr<pc::Context> context) {
  auto* process = new (block) process_record;
  process->stack_words = stack_words;
  process->name = name.substr(0, proc_name_length);
  process->context = std::move(context);
  process->alarm.function = [process] { alarm_expired(process); };
  return *process;
}

void stack_overflowed(size_t bytes_below);

}  // namespace

int event_hash(Event event) {
  // The event read as a segment of 16-byte units and an offset within it.
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
  const uint32_t segment = address >> 4;
  const uint32_t offset = address & 0xf;
  return static_cast<int>((segment ^ offset) % wait_chains);
}

void proc_init_main(std::string name) {
  pc::Context::on_overflow(stack_overflowed);
  // The heap lock needs a current process, so this one record comes from the core.
  program_process =
      &place_record(heap_alloc_core(sizeof(process_record)), std::move(name), 0, pc::Context::of_program());
  current_process = program_process;
}

process_record* proc_create(std::string name, int stack_words, std::function<void()> body) {
  proc_stack_check();
  // mirt's memory guard acts before a stack can fail to fit; mirt4 gives up instead.
  const size_t stack_bytes = static_cast<size_t>(stack_words) * sizeof(uint16_t);
  HeapBytes charge(release::mirt4 ? heap_calloc(static_cast<size_t>(stack_words), sizeof(uint16_t))
                                  : heap_alloc_wait(stack_bytes));
  if (!charge && stack_words != 0) return nullptr;
  std::unique_ptr<pc::Context> context = pc::Context::create(process_start);
  if (!context) return nullptr;

  process_record& process =
      place_record(heap_alloc_wait(sizeof(process_record)), std::move(name), stack_words, std::move(context));
  process.stack_charge = std::move(charge);
  process.body = std::move(body);
  process.session = current_process->session;
  process.input = current_process->input;
  process.output = current_process->output;
  append(process);
  return &process;
}

void proc_rename(process_record* process, std::string_view name) {
  if (process != nullptr) process->name = std::string(name.substr(0, proc_name_length));
}

void proc_kill(process_record* process) {
  if (process == nullptr || process == program_process || process->ending) return;
  if (process == current_process) proc_kill_self();
  if (process->killing) {
    // It is unwinding another process, whose destructors turned on it: that must finish first.
    hand_to_killer(*process);
    return;
  }
  free_process(*process);
}

void proc_kill_self() {
  current_process->ending = true;
  throw Unwound{};
}

void killer_process() {
  for (;;) {
    if (kill_queue.empty()) {
      proc_wait_event(&kill_queue);
      continue;
    }
    process_record* victim = kill_queue.front();
    kill_queue.pop_front();
    if (victim != nullptr) free_process(*victim);
  }
}

int proc_wait_event(Event event) {
  pc::watchdog_feed();
  proc_stack_check();
  if (switching_barred()) return wake::would_block;
  process_record& self = *current_process;
  if (const int early = std::exchange(self.deferred_alert, wake::signal); early != wake::signal) return early;

  self.waiting = event != nullptr;
  self.event = event;
  append(self);
  pc::safe_point();
  return give_up_processor();
}

void proc_yield() {
  pc::watchdog_feed();
  if (switching_barred() || !pc::interrupts_enabled()) return;
  pc::safe_point();
  if (ready_queue.head == nullptr) return;

  process_record& self = *current_process;
  append(self);
  const int value = give_up_processor();
  if (value != wake::signal) self.deferred_alert = value;
}

int proc_signal_event(Event event, int count) {
  if (event == nullptr) return 0;
  const int limit = count <= 0 ? INT32_MAX : count;
  int woken = wake_in(wait_queue_of(event), event, limit);
  // A suspended waiter stops waiting, and stays suspended.
  woken += wake_in(suspended_queue, event, limit - woken);
  return woken;
}

void proc_alert(process_record* process, int value) {
  if (process == nullptr || process->ending) return;
  stop_waiting(*process, value);
}

void proc_suspend(process_record* process) {
  if (process == nullptr || process->ending) return;
  process->suspended = true;
  follow_state(*process);
  // The running process parks itself by yielding, and carries on when nothing else is ready.
  if (process == current_process) proc_yield();
}

void proc_resume(process_record* process) {
  if (process == nullptr || process->ending) return;
  process->suspended = false;
  follow_state(*process);
}

void alarm_expired(process_record* process) { proc_alert(process, wake::alarm); }

void proc_alarm_ms(uint32_t ms) {
  process_record* self = current_process;
  if (self == nullptr) return;
  // An alarm that went off during a yield belongs to the alarm that is being replaced.
  if (self->deferred_alert == wake::alarm) self->deferred_alert = wake::signal;
  timer_start_ms(self->alarm, ms);
}

int proc_sleep_ms(uint32_t ms) {
  if (current_process == nullptr || ms == 0) return 0;
  const Alarm limit(ms);
  // A signal on the record is no reason to stop.
  int value = wake::signal;
  while (value == wake::signal && timer_running(current_process->alarm))
    value = proc_wait_event(current_process);
  return value == wake::alarm ? 0 : -1;
}

NoWait::NoWait() {
  if (current_process != nullptr) current_process->no_wait_depth += 1;
}

NoWait::~NoWait() {
  if (current_process != nullptr) current_process->no_wait_depth -= 1;
}

bool proc_may_block() {
  if (switching_barred()) return false;
  return !current_process->essential && pc::interrupts_enabled();
}

void proc_become_listener(std::string_view name) {
  proc_rename(current_process, name);
  proc_signal_event(current_process);
}

int resource_lock(int16_t& counter, bool take) {
  for (; counter > 0;) {
    // Whoever may not wait would spin here for ever.
    if (proc_wait_event(&counter) == wake::would_block) return -1;
  }
  if (take) counter = static_cast<int16_t>(counter + 1);
  return 0;
}

int resource_unlock(int16_t& counter) {
  counter = static_cast<int16_t>(std::max(counter - 1, 0));
  return proc_signal_event(&counter);
}

namespace {

/// A place `bytes_up` from the bottom of the process's real stack, scaled onto the heap block that
/// the stack is charged to and shown as an arena offset. Below the bottom is negative.
uint32_t charged_place(const process_record& process, long long bytes_up) {
  const long long real = static_cast<long long>(pc::Context::stack_bytes);
  const long long charged = 2LL * process.stack_words;
  long long scaled = 0;
  if (bytes_up < 0) {
    scaled = -((-bytes_up * charged + real - 1) / real);
  } else {
    scaled = bytes_up * charged / real;
  }
  return static_cast<uint32_t>(pc::shown_address(process.stack_charge.get()) + scaled);
}

[[noreturn]] void report_violation(const process_record& process, uint32_t stack_pointer) {
  const auto low = static_cast<unsigned long>(charged_place(process, 0));
  const auto high = low + 2ul * static_cast<unsigned long>(process.stack_words);
  kernel_warn(strprintf("\nStack violation, process %s\n", process.name.c_str()));
  kernel_warn(strprintf("SP=%lx, legal stack range [%lx,%lx] ", static_cast<unsigned long>(stack_pointer),
                        low, high));
  kernel_warn(strprintf("stksize=%u, maxstk=%u\n\n", static_cast<unsigned>(process.stack_words),
                        static_cast<unsigned>(proc_stack_used(process))));
  fatal_exit(254);
}

/// Called when the running process touches the guard page below its stack.
void stack_overflowed(size_t bytes_below) {
  process_record* self = current_process;
  if (self == nullptr || self == program_process) return;
  report_violation(*self, charged_place(*self, -static_cast<long long>(bytes_below)));
}

/// How far from the bottom of its real stack the process's stack pointer is, in bytes.
long long bytes_above_bottom(const process_record& process) {
  return static_cast<long long>(pc::Context::stack_bytes) -
         static_cast<long long>(process.context->current_use());
}

}  // namespace

void proc_stack_check() {
  const process_record* self = current_process;
  if (self == nullptr || self == program_process) return;
  if (self->context->current_use() < pc::Context::stack_bytes) return;
  report_violation(*self, charged_place(*self, bytes_above_bottom(*self)));
}

int proc_stack_used(const process_record& process) {
  if (&process == program_process) return 0;
  const size_t real = pc::Context::stack_bytes;
  const size_t words = static_cast<size_t>(process.stack_words);
  // Round up, but a stack used to its last byte is full and no more.
  const size_t used = (process.context->deepest_use() * words + real - 1) / real;
  return static_cast<int>(std::min(used, words));
}

uint32_t proc_saved_stack_pointer(const process_record& process) {
  if (&process == program_process) return 0;
  return charged_place(process, bytes_above_bottom(process));
}

std::vector<const process_record*> proc_list() {
  std::vector<const process_record*> listed;
  const auto take = [&listed](const RunQueue& queue) {
    for (const process_record* at = queue.head; at != nullptr; at = at->next) listed.push_back(at);
  };
  take(suspended_queue);
  for (const RunQueue& queue : wait_queues) take(queue);
  take(ready_queue);
  listed.push_back(current_process);
  return listed;
}

}  // namespace mirt
