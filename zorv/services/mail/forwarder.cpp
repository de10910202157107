/*
 * Runs through the mail queue and starts a sending process for each destination that has jobs. A
 * run locks the jobs, finds the address that takes their mail and gathers them by that address;
 * the senders then own them. `runner` keeps a second run from starting beside the first, and
 * `busy_deliveries` keeps a later run from opening a second connection to an address still being
 * served. Each run ends by starting the queue timer, which brings the next one.
 */
#include "zorv/services/mail/forwarder.h"

#include <algorithm>
#include <memory>

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/client.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr int forwarder_stack_words = 2048;
constexpr int sender_stack_words = 1536;
constexpr size_t most_deliveries = 10;
constexpr int jobs_between_memory_checks = 10;

using Deliveries = std::vector<std::shared_ptr<smtp_delivery>>;

Weak<process_record> runner;

/// Each is owned by its "smtp_send" process, and goes with it.
std::vector<std::weak_ptr<smtp_delivery>> busy_deliveries;

// A delivery whose process has ended can no longer be locked, so it does not count as busy.
bool is_busy(uint32_t address) {
  return std::any_of(busy_deliveries.begin(), busy_deliveries.end(), [&](const auto& busy) {
    const auto delivery = busy.lock();
    return delivery && delivery->address == address;
  });
}

/// The starter's sockets may be a user's connection, which must not be kept open.
process_record* start_detached(const char* name, int stack_words, std::function<void()> body) {
  const Redirection nowhere({}, {});
  return proc_create(name, stack_words, std::move(body));
}

/// Null when no more destinations can be served.
smtp_delivery* delivery_for(Deliveries& gathered, uint32_t address, const std::string& host) {
  for (const auto& delivery : gathered)
    if (delivery->address == address) return delivery.get();

  // Finished deliveries must go first, or they would count against the limits below.
  std::erase_if(busy_deliveries, [](const auto& busy) { return busy.expired(); });
  const size_t in_use = busy_deliveries.size() + gathered.size();
  if (in_use >= smtp_settings.maxclients) {
    smtp_trace(SmtpTrace::dialogue, "smtp daemon: too many processes\n");
    return nullptr;
  }
  // This limit holds whatever the setting says: with `maxclients` at 20, the eleventh destination
  // is still turned away.
  if (in_use >= most_deliveries) return nullptr;
  return gathered.emplace_back(std::make_shared<smtp_delivery>(smtp_delivery{address, host, {}})).get();
}

std::optional<smtp_job> take_job(const std::string& name) {
  // The lock is taken before the files are looked at, and then moves into the job, which holds it
  // as long as it lives. On an early return it goes with this function.
  FileLock lock = lock_file(paths.Mailqdir, name);
  if (!lock || !pc::file_info(job_path(name, "txt"))) return std::nullopt;
  auto job = read_job(name);
  if (job) job->lock = std::move(lock);
  return job;
}

void trace_job(const smtp_job& job) {
  std::string addresses;
  // The recipients are held in reverse, so walking backwards shows them in the order of the job
  // file.
  for (auto to = job.recipients.rbegin(); to != job.recipients.rend(); ++to) addresses += ' ' + to->address;
  smtp_trace(SmtpTrace::jobs, "queue job %s From: %s To:%s\n", job.name.c_str(), job.sender.c_str(),
             addresses.c_str());
}

Deliveries scan_queue(uint32_t target) {
  Deliveries gathered;
  int taken = 0;
  for (const std::string& name : queued_job_names()) {
    auto job = take_job(name);
    if (!job) continue;
    const uint32_t address = smtp_route_lookup(job->host);
    if (address == 0) smtp_trace(SmtpTrace::always, "** smtp: Unknown address %s\n", job->host.c_str());
    // A job passed over here is destroyed at the end of the round, along with the lock it holds.
    if (address == 0 || (target != 0 && address != target) || is_busy(address)) continue;

    smtp_delivery* delivery = delivery_for(gathered, address, job->host);
    // This ends the scan, so later jobs wait too, even those for a destination already gathered.
    if (!delivery) break;
    trace_job(delivery->jobs.emplace_back(std::move(*job)));
    // Checked after every tenth job taken, not every tenth name. The product is worked out in 64
    // bits so that a large threshold cannot overflow it.
    if (++taken % jobs_between_memory_checks == 0 && heap_available() < 2 * int64_t{heap_settings.threshold})
      break;
  }
  return gathered;
}

void start_sender(std::shared_ptr<smtp_delivery> delivery) {
  // Copied for the trace below, because `delivery` is moved into the process before that.
  const uint32_t address = delivery->address;
  busy_deliveries.push_back(delivery);
  start_detached("smtp_send", sender_stack_words,
                 [owned = std::move(delivery)] { smtp_send_process(*owned); });
  smtp_trace(SmtpTrace::dialogue, "Trying Connection to %s\n",
             traced_address(SmtpTrace::dialogue, address).c_str());
}

void smtp_daemon(uint32_t target) {
  smtp_trace(SmtpTrace::detail, "smtp daemon entered, target = %s\n",
             traced_address(SmtpTrace::detail, target).c_str());
  if (!heap_is_low())
    for (auto& delivery : scan_queue(target)) start_sender(std::move(delivery));
  // Started even when memory was too low for a scan, or the queue would not be tried again by
  // itself.
  timer_start(smtp_queue_timer());
  runner = nullptr;
}

}  // namespace

void start_smtp_forwarder(uint32_t target) {
  // A call during a run is dropped together with its target; those jobs wait for a later run.
  if (runner) return;
  runner = start_detached("smtp_fwd", forwarder_stack_words, [target] { smtp_daemon(target); });
  // With no process to restart the timer at its end, it has to be done here.
  if (!runner) timer_start(smtp_queue_timer());
}

timer_record& smtp_queue_timer() {
  static timer_record timer([] { start_smtp_forwarder(); });
  return timer;
}

}  // namespace zorv
