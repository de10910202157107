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

/// Cooperative processes. One runs until it waits or yields, and interrupt handlers run only then too,
/// so shared data needs no lock. The price is that anything may have changed after a wait: see `Weak`.
///
/// A kill unwinds the victim's stack with an exception, so never `catch (...)`.
namespace mirt {

struct ProcessQueue;
struct session_entry;

/// By convention the address of the thing that is waited for.
using Event = const void*;

/// What a wait returns. The socket calls pass a value other than `signal` on as their error number.
namespace wake {
constexpr int signal = 0;
constexpr int would_block = 12;  ///< the wait was asked for under a `NoWait`, as a socket's no-block
constexpr int alarm = 17;        ///< the process's own alarm expired
constexpr int reset = 18;        ///< `reset` of the console session that the process owns
}  // namespace wake

struct process_record {
  std::string name;  ///< cut to `proc_name_length` characters
  Socket input;
  Socket output;
  session_entry* session = nullptr;  ///< a row of the session table, which is never freed
  timer_record alarm;

  /// Set by the daemons that everything else waits for. See `proc_may_block`.
  bool essential = false;

  Anchor anchor;

  // The rest is the scheduler's.
  ProcessQueue* queue = nullptr;  ///< null while it runs
  process_record* prev = nullptr;
  process_record* next = nullptr;
  Event event = nullptr;
  int wake_value = wake::signal;
  int deferred_alert = wake::signal;  ///< came during a yield, and ends the next wait
  int no_wait_depth = 0;
  int stack_words = 0;
  bool waiting = false;
  bool suspended = false;
  bool interrupts_on = true;
  bool on_stack = false;  ///< its body has been entered and not yet left
  bool ending = false;
  bool killing = false;                 ///< in the middle of unwinding another process
  process_record* killed_by = nullptr;  ///< who runs again once the stack is unwound
  std::function<void()> body;
  std::unique_ptr<pc::Context> context;
  HeapBytes stack_charge;
};

/// mirt4's waiters sit in this many chains, one for each value of `event_hash`; a signal looks only at
/// the event's chain. mirt keeps one queue.
constexpr int wait_chains = 16;
int event_hash(Event event);

/// Names are shown with at most this many characters.
extern const size_t proc_name_length;

/// The running process; null only before `proc_init_main`.
extern process_record* current_process;

/// Turns the running program into the first process.
void proc_init_main(std::string name);

/// A ready process that inherits the caller's sockets and session, and first runs at the caller's next
/// wait. It ends when the body returns; what the body captured is freed then, or by a kill. Null when the
/// heap has no room for a stack of that many 16-bit words. Never waits. Keep the result in a `Weak`.
process_record* proc_create(std::string name, int stack_words, std::function<void()> body);

/// Resets the process's connections, runs the destructors on its stack and frees it, all before
/// returning; no other process runs meanwhile. Null, or a process that is ending already, is ignored.
/// For the caller itself this is `proc_kill_self`.
void proc_kill(process_record* process);
[[noreturn]] void proc_kill_self();

/// Waits until the event is signalled (`wake::signal`) or the process is alerted (the alert's value).
/// A signal only says "look again", so wait in a loop.
int proc_wait_event(Event event);

/// Lets every other ready process run once. An alert that comes meanwhile is not lost: it ends the
/// next `proc_wait_event`.
void proc_yield();

/// Wakes the longest-waiting `count` processes, or all for 0, and returns how many. Does not switch, and
/// may be called by an interrupt handler.
int proc_signal_event(Event event, int count = 0);

/// Ends the process's wait with that value. These three ignore null.
void proc_alert(process_record* process, int value);
void proc_suspend(process_record* process);
void proc_resume(process_record* process);

/// The process's one alarm, which alerts it with `wake::alarm`. 0 stops it.
void proc_alarm_ms(uint32_t ms);

/// What a process's alarm does when it expires.
void alarm_expired(process_record* process);

/// A time limit on the waits within a scope. 0 sets none.
class Alarm {
 public:
  explicit Alarm(uint32_t ms) { proc_alarm_ms(ms); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  ~Alarm() { proc_alarm_ms(0); }
};

/// Returns 0, or -1 when an alert cut the sleep short. It uses, and so cancels, the alarm. May wait.
int proc_sleep_ms(uint32_t ms);

/// Within its scope the process keeps the processor: a yield does nothing, a wait returns
/// `wake::would_block`, memory is borrowed and sends only queue. A destructor that calls anything that
/// may wait needs one. A process that is being killed is under one already.
class NoWait {
 public:
  NoWait();
  NoWait(const NoWait&) = delete;
  NoWait& operator=(const NoWait&) = delete;
  ~NoWait();
};

/// Whether the caller may wait for something that another process must bring about: memory, room on a
/// socket, an answer from the network. False under a `NoWait`, in an interrupt handler, and in the
/// network and timer processes, which would be waiting for themselves.
bool proc_may_block();

/// Gives the running process other input and output sockets within a scope.
class Redirection {
 public:
  Redirection(Socket input, Socket output)
      : input_(std::exchange(current_process->input, std::move(input))),
        output_(std::exchange(current_process->output, std::move(output))) {}
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;
  ~Redirection() {
    current_process->input = std::move(input_);
    current_process->output = std::move(output_);
  }

 private:
  Socket input_;
  Socket output_;
};

/// Gives the process a new name, cut as at creation.
void proc_rename(process_record* process, std::string_view name);

/// How a server's listener begins, in the process that `start` made for it: whoever waits on that
/// process's record is woken, and the process takes the listener's name. Never waits.
void proc_become_listener(std::string_view name);

/// A lock for code that may wait while it holds a resource. `resource_lock` waits while the counter is
/// above 0, then takes it when `take` is set, and returns 0; under a `NoWait` it cannot wait, and returns
/// -1 with nothing taken. `resource_unlock` gives it back, wakes every waiter and says how many.
int resource_lock(int16_t& counter, bool take);
int resource_unlock(int16_t& counter);

/// The deepest use of the process's stack so far, in words of its `stack_words`: its real stack is larger
/// and is scaled to that. 0 for the main process.
int proc_stack_used(const process_record& process);

/// Where the process's stack pointer was at its last switch, scaled in the same way onto the block that
/// its stack is charged to: an arena offset. 0 for the main process.
uint32_t proc_saved_stack_pointer(const process_record& process);

/// Ends the program with 254 and three lines on the console when the running process has overrun its
/// stack. Each process has a real stack behind a guard page, so an overrun is caught as it happens; this
/// is the check at each wait and creation, which looks at the stack pointer.
void proc_stack_check();

/// Every process: the suspended, the waiting, the ready and last the running one. Good until a wait.
std::vector<const process_record*> proc_list();

/// The "killer" daemon, which frees the processes that have ended themselves.
void killer_process();

}  // namespace mirt
