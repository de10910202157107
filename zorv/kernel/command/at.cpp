// The `at` scheduler: commands that run at a given time, once or again and again.

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "zorv/kernel/command/at_time.h"
#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr int handler_stack_words = 1024;
// In seconds, the longest delay whose milliseconds fit the 32-bit timer: 4294967, or a little over
// 49 days.
constexpr std::time_t longest_delay = UINT32_MAX / 1000;
constexpr uint32_t retry_ms = 1000;
constexpr size_t longest_id = 5;

struct Order {
  std::string when;
  std::string command;  ///< a final "+" asks for it to be scheduled again after each run
  uint16_t id = 0;

  bool repeats() const { return command.ends_with('+'); }
};

struct Job {
  Order order;
  std::time_t due = 0;
  timer_record timer;
  Anchor anchor;
};

/// Newest first. A job that is due stays here until its handler has started.
std::vector<Owned<Job>> jobs;
uint16_t last_id = 0;

int schedule(const std::string& when, const std::string& command);

int report_usage() {
  out_put_string(
      "Usage:\nat yymmddhhmm <cmd>\nat hhmm <cmd>\nat mm <cmd>\nat now+hhmm <cmd>\nat k <id num> <id num> "
      "...\n");
  return 1;
}

// Runs in a process of its own. `order` is the copy held by that process, so it outlives the job
// that is erased here.
void handle(const Order& order, const Weak<Job>& job) {
  log_event(-1, "AT command: %s|%d%s", order.command.c_str(), order.id, order.repeats() ? "+" : "");
  // False if the job was killed after expire() created this process. The command then still runs,
  // but is not scheduled again.
  const bool was_listed =
      std::erase_if(jobs, [&](const Owned<Job>& listed) { return listed.get() == job.get(); }) > 0;
  // repeats() counts as 1 or 0, so "ping joe+" runs as "ping joe".
  run_command(std::string_view(order.command).substr(0, order.command.size() - order.repeats()));
  // Comes after the command has ended, so runs of one job never overlap. The next time counts from
  // then: "now+0010" with a command that takes 2 minutes runs about every 12. The new job gets a
  // new ID.
  if (was_listed && order.repeats()) schedule(order.when, order.command);
}

void start_timer(Job& job) {
  const std::time_t delay = std::clamp<std::time_t>(job.due - pc::now(), 0, longest_delay);
  // A job that is already due gets 1 ms, not a timer of zero length.
  timer_start_ms(job.timer, std::max(static_cast<uint32_t>(delay) * 1000, 1U));
}

void expire(Job& job) {
  // Timers and the calendar drift apart, and a daily job that ran early would run again the same day.
  if (pc::now() < job.due) return start_timer(job);
  const auto body = [order = job.order, weak = Weak<Job>(&job)] { handle(order, weak); };
  // If no process can be created, the job stays listed and tries again after a second.
  if (!proc_create("AT handler", handler_stack_words, body)) timer_start_ms(job.timer, retry_ms);
}

int schedule(const std::string& when, const std::string& command) {
  const std::time_t now = pc::now();
  const auto due = at_due_time(when, now);
  if (!due) return report_usage();
  if (*due - now > longest_delay) {
    out_put_string("Time too far in future.\n");
    return 1;
  }
  Owned<Job> job = heap_new_wait<Job>();
  // After 65535 comes 1, as kill_jobs() refuses 0.
  if (++last_id == 0) last_id = 1;
  job->order = {when, command, last_id};
  job->due = *due;
  // The plain pointer stays good when the owner moves into `jobs`, since the job itself stays
  // where it is on the heap.
  job->timer.function = [self = job.get()] { expire(*self); };
  start_timer(*job);
  jobs.insert(jobs.begin(), std::move(job));
  return 0;
}

int list_jobs() {
  std::vector<const Job*> waiting;
  for (const Owned<Job>& job : jobs) {
    // Leaves out a job whose timer has run out but whose handler has yet to start.
    if (timer_running(job->timer)) waiting.push_back(job.get());
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const Job* a, const Job* b) { return a->due < b->due; });
  std::string listing = "List of events:\n";
  for (const Job* job : waiting) {
    listing += strprintf("At: %.24s - ID: %5u - Command: %s\n", format_ctime(job->due).c_str(), job->order.id,
                         job->order.command.c_str());
  }
  out_put_string(listing);
  return 0;
}

// An invalid word ends the command, but an unknown ID does not: "at k 3 x 4" kills 3, complains
// about x and leaves 4 alone.
int kill_jobs(Args ids) {
  for (const std::string& word : ids) {
    const auto id = static_cast<uint32_t>(parse_decimal(word));
    // The length is checked too, so that a number too long to parse cannot wrap round to the ID of
    // another job.
    if (word.size() > longest_id || id == 0 || id > UINT16_MAX) {
      out_put_string("Invalid ID #.\n");
      return 1;
    }
    const auto job =
        std::find_if(jobs.begin(), jobs.end(), [&](const Owned<Job>& j) { return j->order.id == id; });
    if (job == jobs.end()) {
      out_printf("  ID %u not found.\n", id);
    } else {
      jobs.erase(job);
      out_printf("at id: %u--Killed.\n", id);
    }
  }
  return 0;
}

}  // namespace

int at_command(Args argv) {
  if (argv.size() == 1) return list_jobs();
  if (argv.size() == 2) return report_usage();
  if (argv[1].starts_with('k')) return kill_jobs(argv.subspan(2));
  // Only one word is taken as the command, so one with spaces needs quotes: at 0930 "ping joe+".
  return schedule(argv[1], argv[2]);
}

}  // namespace zorv
