#include "mirt/kernel/core/process.h"

#include <algorithm>
#include <array>
#include <deque>

#include "mirt/kernel/core/hooks.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/text.h"
#include "mirt/release.h"
#include "platform/arena.h"
#include "platform/machine.h"
#include "platform/processor.h"

namespace mirt {

process_record* current_process = nullptr;
const size_t proc_name_length = release::mirt4 ? 28 : 16;

/// First in, first out, through the records' own links: queueing is the hottest path of the node.
struct ProcessQueue {
  process_record* first = nullptr;
  process_record* last = nullptr;
  /// A bit for every event that a process in the queue may wait on, so that a signal that nobody waits
  /// for need not look at each of them. A bit may stay after its waiter has left, never the other way.
  uint64_t events = 0;
};

namespace {

constexpr int main_stack_words = 0;  // it runs on the program's own stack

process_record* first_process = nullptr;
ProcessQueue ready_queue;
ProcessQueue suspended_queue;
/// mirt keeps every waiter in one queue; mirt4 spreads them over chains by `event_hash`.
std::array<ProcessQueue, release::mirt4 ? wait_chains : 1> wait_table;

/// Processes that cannot be freed by the one that is running, and so are left to the killer.
std::deque<Weak<process_record>> kill_queue;

void stack_overflowed(size_t bytes_below);

/// Thrown in a process to end it.
struct Unwind {};

ProcessQueue& waiters_of(Event event) {
  if constexpr (release::mirt4) return wait_table[event_hash(event)];
  return wait_table[0];
}

uint64_t event_bit(Event event) {
  if (!event) return 0;
  return uint64_t{1} << (reinterpret_cast<uintptr_t>(event) * 0x9E3779B97F4A7C15u >> 58);
}

void proc_queue(process_record& process) {
  ProcessQueue& queue = process.suspended ? suspended_queue
                        : process.waiting ? waiters_of(process.event)
                                          : ready_queue;
  queue.events |= event_bit(process.event);
  process.queue = &queue;
  process.prev = queue.last;
  process.next = nullptr;
  (queue.last ? queue.last->next : queue.first) = &process;
  queue.last = &process;
}

void proc_unlink(process_record& process) {
  if (!process.queue) return;
  (process.prev ? process.prev->next : process.queue->first) = process.next;
  (process.next ? process.next->prev : process.queue->last) = process.prev;
  process.queue = nullptr;
}

/// Moves a queued process to the end of the queue that its flags call for.
void requeue(process_record& process) {
  if (!process.queue) return;
  proc_unlink(process);
  proc_queue(process);
}

void end_wait(process_record& process, int value) {
  process.waiting = false;
  process.event = nullptr;
  process.wake_value = value;
  requeue(process);
}

int wake_waiters(ProcessQueue& queue, Event event, int limit) {
  if (limit <= 0 || !(queue.events & event_bit(event))) return 0;
  int woken = 0;
  // A walk of the whole queue learns which events are still waited on.
  uint64_t still = 0;
  process_record* process = queue.first;
  while (process && woken < limit) {
    process_record& candidate = *std::exchange(process, process->next);
    if (candidate.event != event) {
      still |= event_bit(candidate.event);
      continue;
    }
    end_wait(candidate, wake::signal);
    ++woken;
  }
  if (!process) queue.events = still;
  return woken;
}

process_record& take_next_ready() {
  while (!ready_queue.first) yield_to_multitasker();
  process_record& next = *ready_queue.first;
  proc_unlink(next);
  return next;
}

void make_current(process_record& next) {
  current_process->interrupts_on = pc::interrupts_enabled();
  current_process = &next;
  pc::set_interrupts_enabled(next.interrupts_on);
}

void switch_to(process_record& next) {
  process_record& self = *current_process;
  if (&next == &self) return;
  make_current(next);
  self.context->switch_to(*next.context);
}

/// Gives up the processor, once the caller is in a queue. Returns the value that it is woken with.
int run_others() {
  process_record& self = *current_process;
  switch_to(take_next_ready());
  if (self.killed_by) throw Unwind{};
  return std::exchange(self.wake_value, wake::signal);
}

bool must_keep_running() {
  return !current_process || current_process->no_wait_depth > 0 || current_process->ending;
}

void leave_to_killer(process_record& process) {
  kill_queue.emplace_back(&process);
  proc_signal_event(&kill_queue);
}

void release_holdings(process_record& process) {
  process.body = nullptr;
  process.input = {};
  process.output = {};
  timer_stop(process.alarm);
}

void process_entry() {
  process_record& self = *current_process;
  self.on_stack = true;
  self.deferred_alert = std::exchange(self.wake_value, wake::signal);
  try {
    self.body();
  } catch (const Unwind&) {
  }
  self.ending = true;
  self.on_stack = false;
  release_holdings(self);

  if (!self.killed_by) leave_to_killer(self);
  process_record& next = self.killed_by ? *self.killed_by : take_next_ready();
  make_current(next);
  self.context->leave_for(*next.context);
}

void destroy(process_record& victim) {
  const NoWait keep_running;
  victim.ending = true;
  proc_unlink(victim);
  timer_stop(victim.alarm);
  run_kill_hooks(victim);

  if (victim.on_stack) {
    process_record& self = *current_process;
    victim.killed_by = &self;
    self.killing = true;
    switch_to(victim);
    self.killing = false;
  }
  release_holdings(victim);
  proc_signal_event(&victim);
  victim.~process_record();
  heap_free(&victim);
}

/// A record belongs to the scheduler, from here until `destroy`.
process_record& new_record(void* memory, std::string name, int stack_words,
                           std::unique_ptr<pc::Context> context) {
  auto* process = new (memory) process_record;
  process->name = std::move(name);
  if (process->name.size() > proc_name_length) process->name.resize(proc_name_length);
  process->stack_words = stack_words;
  process->context = std::move(context);
  process->alarm.function = [process] { alarm_expired(process); };
  return *process;
}

}  // namespace

int event_hash(Event event) {
  // The event as a segment and an offset, the segment counting 16-byte units.
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
  return static_cast<int>(((value >> 4) ^ (value & 0xf)) & (wait_chains - 1));
}

void proc_init_main(std::string name) {
  pc::Context::on_overflow(stack_overflowed);
  current_process = first_process = &new_record(heap_alloc_core(sizeof(process_record)), std::move(name),
                                                main_stack_words, pc::Context::of_program());
}

process_record* proc_create(std::string name, int stack_words, std::function<void()> body) {
  proc_stack_check();
  // mirt4 gives up when there is no room for the stack; mirt's guard acts before that can happen.
  HeapBytes stack_charge(release::mirt4 ? heap_calloc(stack_words, sizeof(uint16_t))
                                        : heap_alloc_wait(stack_words * sizeof(uint16_t)));
  auto context = stack_charge || stack_words == 0 ? pc::Context::create(process_entry) : nullptr;
  if (!context) return nullptr;

  process_record& process =
      new_record(heap_alloc_wait(sizeof(process_record)), std::move(name), stack_words, std::move(context));
  process.stack_charge = std::move(stack_charge);
  process.body = std::move(body);
  process.input = current_process->input;
  process.output = current_process->output;
  process.session = current_process->session;
  proc_queue(process);
  return &process;
}

void proc_kill(process_record* process) {
  if (!process || process->ending || process == first_process) return;
  if (process == current_process) proc_kill_self();
  // A victim's destructor has turned on the process that is unwinding it, which must finish first.
  if (process->killing) return leave_to_killer(*process);
  destroy(*process);
}

void proc_kill_self() {
  current_process->ending = true;
  throw Unwind{};
}

void killer_process() {
  for (;;) {
    while (kill_queue.empty()) proc_wait_event(&kill_queue);
    process_record* victim = kill_queue.front();
    kill_queue.pop_front();
    if (victim) destroy(*victim);
  }
}

int proc_wait_event(Event event) {
  pc::watchdog_feed();
  proc_stack_check();
  if (must_keep_running()) return wake::would_block;
  process_record& self = *current_process;
  if (self.deferred_alert != wake::signal) return std::exchange(self.deferred_alert, wake::signal);

  self.event = event;
  self.waiting = event != nullptr;
  proc_queue(self);
  pc::safe_point();
  return run_others();
}

void proc_yield() {
  pc::watchdog_feed();
  if (must_keep_running() || !pc::interrupts_enabled()) return;
  pc::safe_point();
  if (!ready_queue.first) return;

  process_record& self = *current_process;
  proc_queue(self);
  if (const int value = run_others(); value != wake::signal) self.deferred_alert = value;
}

int proc_signal_event(Event event, int count) {
  if (!event) return 0;
  const int limit = count > 0 ? count : INT32_MAX;
  const int woken = wake_waiters(waiters_of(event), event, limit);
  return woken + wake_waiters(suspended_queue, event, limit - woken);
}

void proc_alert(process_record* process, int value) {
  if (process && !process->ending) end_wait(*process, value);
}

void proc_suspend(process_record* process) {
  if (!process || process->ending) return;
  process->suspended = true;
  requeue(*process);
  if (process == current_process) proc_yield();
}

void proc_resume(process_record* process) {
  if (!process || process->ending) return;
  process->suspended = false;
  requeue(*process);
}

void alarm_expired(process_record* process) { proc_alert(process, wake::alarm); }

void proc_alarm_ms(uint32_t ms) {
  if (!current_process) return;
  if (current_process->deferred_alert == wake::alarm) current_process->deferred_alert = wake::signal;
  timer_start_ms(current_process->alarm, ms);
}

int proc_sleep_ms(uint32_t ms) {
  if (ms == 0 || !current_process) return 0;
  const Alarm alarm(ms);
  int value = wake::signal;
  while (value == wake::signal && timer_running(current_process->alarm))
    value = proc_wait_event(current_process);
  return value == wake::alarm ? 0 : -1;
}

NoWait::NoWait() {
  if (current_process) ++current_process->no_wait_depth;
}

NoWait::~NoWait() {
  if (current_process) --current_process->no_wait_depth;
}

bool proc_may_block() {
  return !must_keep_running() && !current_process->essential && pc::interrupts_enabled();
}

void proc_rename(process_record* process, std::string_view name) {
  if (process) process->name = name.substr(0, proc_name_length);
}

void proc_become_listener(std::string_view name) {
  proc_signal_event(current_process);
  proc_rename(current_process, name);
}

int resource_lock(int16_t& counter, bool take) {
  while (counter > 0) {
    // A caller that may not wait would only spin here.
    if (proc_wait_event(&counter) == wake::would_block) return -1;
  }
  if (take) ++counter;
  return 0;
}

int resource_unlock(int16_t& counter) {
  if (counter > 0) --counter;
  return proc_signal_event(&counter);
}

namespace {

/// Where a place on the process's real stack falls within the stack that it was charged, which is what
/// it is shown as: an arena offset, `bytes_up` from the charge's base. Below the base is negative.
uint32_t shown_stack_place(const process_record& process, long long bytes_up) {
  const long long charged = 2LL * process.stack_words;
  const long long whole = pc::Context::stack_bytes;
  const long long scaled =
      bytes_up >= 0 ? bytes_up * charged / whole : -((-bytes_up * charged + whole - 1) / whole);
  return static_cast<uint32_t>(pc::shown_address(process.stack_charge.get()) + scaled);
}

[[noreturn]] void stack_violation(const process_record& process, uint32_t stack_pointer) {
  const uint32_t base = shown_stack_place(process, 0);
  kernel_warn(strprintf("\nStack violation, process %s\n", process.name.c_str()));
  kernel_warn(strprintf("SP=%lx, legal stack range [%lx,%lx] ", static_cast<unsigned long>(stack_pointer),
                        static_cast<unsigned long>(base),
                        static_cast<unsigned long>(base + 2u * process.stack_words)));
  kernel_warn(strprintf("stksize=%u, maxstk=%u\n\n", static_cast<unsigned>(process.stack_words),
                        static_cast<unsigned>(proc_stack_used(process))));
  fatal_exit(254);
}

/// The running process has reached the guard page below its stack.
void stack_overflowed(size_t bytes_below) {
  if (!current_process || current_process == first_process) return;
  stack_violation(*current_process,
                  shown_stack_place(*current_process, -static_cast<long long>(bytes_below)));
}

}  // namespace

void proc_stack_check() {
  if (!current_process || current_process == first_process) return;
  const process_record& self = *current_process;
  const size_t used = self.context->current_use();
  if (used < pc::Context::stack_bytes) return;
  stack_violation(self, shown_stack_place(self, static_cast<long long>(pc::Context::stack_bytes) -
                                                    static_cast<long long>(used)));
}

uint32_t proc_saved_stack_pointer(const process_record& process) {
  if (&process == first_process) return 0;
  return shown_stack_place(process,
                           static_cast<long long>(pc::Context::stack_bytes - process.context->current_use()));
}

int proc_stack_used(const process_record& process) {
  if (&process == first_process) return 0;
  constexpr size_t whole = pc::Context::stack_bytes;
  // A stack that has been used to its last byte counts as full, never as more.
  return static_cast<int>(
      std::min<size_t>((process.context->deepest_use() * process.stack_words + whole - 1) / whole,
                       static_cast<size_t>(process.stack_words)));
}

std::vector<const process_record*> proc_list() {
  std::vector<const process_record*> all;
  const auto add = [&all](const ProcessQueue& queue) {
    for (const process_record* process = queue.first; process; process = process->next)
      all.push_back(process);
  };
  add(suspended_queue);
  for (const ProcessQueue& queue : wait_table) add(queue);
  add(ready_queue);
  all.push_back(current_process);
  return all;
}

}  // namespace mirt
