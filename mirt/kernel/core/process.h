#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/core/weak.h"
#include "platform/context.h"

/// The process kernel. Processes take turns: the running one keeps the processor until it waits or
/// yields, and interrupt handlers also run only then. No lock is needed, but whatever was held across
/// a wait may since have been freed: hold it by a `Weak`.
///
/// A process is killed by unwinding its stack with an exception: `catch (...)` must not be used.
namespace mirt {

struct session_entry;
struct RunQueue;

/// What is waited for, by convention the address of the thing itself: a queue, a socket, a counter.
using Event = const void*;

/// The values that a wait ends with. The socket calls hand any but `signal` on as their error number.
namespace wake {
constexpr int signal = 0;
constexpr int would_block = 12;  ///< a wait under a `NoWait`, like a socket's no-block
constexpr int alarm = 17;        ///< the process's own alarm went off
constexpr int reset = 18;        ///< `reset` of the console session that the process owns
}  // namespace wake

struct process_record {
  std::string name;  ///< at most `proc_name_length` characters
  Socket input;
  Socket output;
  session_entry* session = nullptr;  ///< a row of the session table, which lives for ever
  timer_record alarm;
  bool essential = false;  ///< a daemon that everything else waits on: see `proc_may_block`
  Anchor anchor;

  // What `ps` shows of the scheduler's state.
  bool waiting = false;
  bool suspended = false;
  bool interrupts_on = true;  ///< as they were when the process last gave up the processor
  Event event = nullptr;
  int stack_words = 0;

  // The scheduler's own.
  RunQueue* queue = nullptr;  ///< null while it runs, or once it ends
  process_record* prev = nullptr;
  process_record* next = nullptr;
  int wake_value = wake::signal;
  int deferred_alert = wake::signal;  ///< came during a yield; the next wait returns it at once
  int no_wait_depth = 0;
  bool on_stack = false;  ///< its body has been entered and not yet left
  bool ending = false;
  bool killing = false;                 ///< it is unwinding another process's stack
  process_record* killed_by = nullptr;  ///< who gets the processor back when the unwinding is done
  std::function<void()> body;
  std::unique_ptr<pc::Context> context;
  HeapBytes stack_charge;  ///< the heap block that the stack is counted against
};

/// The longest name shown: 16 characters, 28 in mirt4.
extern const size_t proc_name_length;

/// mirt4 spreads its waiters over this many chains by `event_hash`, and a signal walks one of them;
/// mirt keeps all waiters in one queue.
constexpr int wait_chains = 16;
int event_hash(Event event);

/// The running process; null only before `proc_init_main`.
extern process_record* current_process;

/// Makes the running program its first process, which runs on the program's own stack.
void proc_init_main(std::string name);

/// A new ready process with the caller's sockets and session, which first runs at the caller's next
/// wait. It ends when `body` returns; what `body` holds is freed then, or at a kill. Null when the heap
/// has no room for `stack_words` 16-bit words of stack. Never waits. Keep the result in a `Weak`.
process_record* proc_create(std::string name, int stack_words, std::function<void()> body);

/// Other standard input and output sockets for the running process, within a scope.
class Redirection {
 public:
  Redirection(Socket input, Socket output)
      : saved_input_(std::move(input)), saved_output_(std::move(output)) {
    std::swap(current_process->input, saved_input_);
    std::swap(current_process->output, saved_output_);
  }
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;
  ~Redirection() {
    std::swap(current_process->input, saved_input_);
    std::swap(current_process->output, saved_output_);
  }

 private:
  Socket saved_input_;
  Socket saved_output_;
};

/// Gives the process a new name, cut as at creation.
void proc_rename(process_record* process, std::string_view name);

/// Runs the process's destructors, resets its connections and frees it, all before it returns; nothing
/// else runs meanwhile. Null, or a process that is ending already, is left alone. For the caller itself
/// this is `proc_kill_self`.
void proc_kill(process_record* process);
[[noreturn]] void proc_kill_self();

/// The "killer" daemon: it frees the processes that ended themselves.
void killer_process();

/// Parks the caller until the event is signalled (`wake::signal`) or it is alerted (the alert's value).
/// A signal means only "look again", so wait in a loop.
int proc_wait_event(Event event);

/// Lets each other ready process run once. An alert that comes meanwhile ends the next
/// `proc_wait_event` at once, so it is not lost.
void proc_yield();

/// Makes the `count` longest waiters on the event ready, or all of them for 0; returns how many. It
/// does not switch, so an interrupt handler may call it.
int proc_signal_event(Event event, int count = 0);

/// Ends the process's wait, or its next one, with the value. This and the next two ignore null.
void proc_alert(process_record* process, int value);
void proc_suspend(process_record* process);
void proc_resume(process_record* process);

/// Arms the caller's one alarm, which alerts it with `wake::alarm`; 0 disarms it.
void proc_alarm_ms(uint32_t ms);

/// The alarm's expiry function.
void alarm_expired(process_record* process);

/// A limit on how long the waits of a scope may take; 0 sets none.
class Alarm {
 public:
  explicit Alarm(uint32_t ms) { proc_alarm_ms(ms); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  ~Alarm() { proc_alarm_ms(0); }
};

/// Sleeps on the alarm, which it therefore uses up: 0 when the time has passed, -1 when an alert came
/// first. May wait.
int proc_sleep_ms(uint32_t ms);

/// Whether the caller may wait for what another process has to bring about: memory, room on a socket,
/// a peer's answer. Not under a `NoWait`, not in an interrupt handler, and not in the network and
/// timer daemons, which would be waiting for themselves.
bool proc_may_block();

/// Keeps the processor for the caller within its scope: a yield does nothing, a wait returns
/// `wake::would_block` at once, memory is borrowed and sends only queue. A destructor that calls
/// anything that might wait needs one; the process being killed is always under one.
class NoWait {
 public:
  NoWait();
  NoWait(const NoWait&) = delete;
  NoWait& operator=(const NoWait&) = delete;
  ~NoWait();
};

/// The start of a server's listener, in the process that `start` made for it: it takes the listener's
/// name and wakes whoever waits on its record. Never waits.
void proc_become_listener(std::string_view name);

/// A counting lock for code that waits while it holds something. `resource_lock` waits while the
/// counter is above 0 and then, with `take`, counts itself in and returns 0; under a `NoWait` it cannot
/// wait and returns -1 having taken nothing. `resource_unlock` counts one out, wakes all waiters and
/// returns how many.
int resource_lock(int16_t& counter, bool take);
int resource_unlock(int16_t& counter);

/// The stack guard at each wait and creation: a running process whose stack pointer has left its
/// stack ends the program with 254 and three lines on the console. Each stack also has a guard page
/// below it, which catches an overrun the moment it happens.
void proc_stack_check();

/// The most of its stack that the process has used, in words of its `stack_words` (the real stack is
/// larger and is scaled down to that). 0 for the first process.
int proc_stack_used(const process_record& process);

/// The stack pointer at the process's last switch, scaled the same way onto the heap block of its stack
/// and shown as an arena offset. 0 for the first process.
uint32_t proc_saved_stack_pointer(const process_record& process);

/// All processes, in the order of `ps`: the suspended, the waiting, the ready and last the running one.
/// Valid until the next wait.
std::vector<const process_record*> proc_list();

}  // namespace mirt
