#include <cstdarg>
#include <cstdlib>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr int32_t highest_number = 100'000'000;
constexpr size_t copy_block = 256;
constexpr size_t job_line_size = 256;

/// How far a new job looks for a number that no waiting job has.
constexpr int most_numbers_tried = 1000;

/// A number whose files are all free in that directory. Its lock is taken. A counter that cannot be
/// moved on gives the same number again, and no later try can do better.
std::string free_job_number(const std::string& directory, MailLock& lock) {
  std::string last;
  for (int tried = 0; tried < most_numbers_tried; ++tried) {
    std::string number = strprintf("%ld", static_cast<long>(next_message_number()));
    if (number == last) break;
    last = number;
    const std::string base = directory + "/" + number;
    if (pc::file_info(base + ".txt") || pc::file_info(base + ".wrk")) continue;
    lock = lock_file(directory, number);
    if (lock) return number;
  }
  return {};
}

/// Copies the rest of the message. False when a write failed.
bool copy_rest(pc::File& from, pc::File& to) {
  uint8_t block[copy_block];
  for (;;) {
    const size_t got = from.read(block);
    if (got > 0 && !to.write(std::span<const uint8_t>(block, got))) return false;
    if (got < sizeof block) return !from.failed();
  }
}

/// A job's two files while they are written, under the job's lock.
struct job_files {
  MailLock lock;
  std::string number;
  std::string base;  ///< the path of both files, without the extension
  pc::File text;
  pc::File work;
};

/// Takes a free number in the directory, writes the rest of the message as the job's text and opens its
/// work file for the caller to fill. False, leaving nothing behind, when any of that failed.
bool start_job(const std::string& directory, pc::File& message, job_files& job) {
  job.number = free_job_number(directory, job.lock);
  if (job.number.empty()) return false;
  job.base = directory + "/" + job.number;
  job.text = open_file_logged(job.base + ".txt", "w", 0, true);
  if (!job.text) return false;
  if (copy_rest(message, job.text)) job.work = open_file_logged(job.base + ".wrk", "w", 0, true);
  if (!job.work) {
    job.text = {};
    pc::remove_file(job.base + ".txt");
    return false;
  }
  return true;
}

void write_job_lines(pc::File& work, const QueueJob& job) {
  work.printf("%s\n%s\n", job.host.c_str(), job.sender.c_str());
  for (const std::string& recipient : job.recipients) work.printf("%s\n", recipient.c_str());
}

std::string job_line(pc::File& work) {
  return std::string(strip_newline(work.read_line(job_line_size).value_or("")));
}

/// Puts both files on the disk; on failure removes them.
bool finish_job(job_files& job) {
  const bool stored = job.text.commit() && job.text.close() && job.work.commit() && job.work.close();
  if (!stored) {
    job.text = {};
    job.work = {};
    pc::remove_file(job.base + ".wrk");
    pc::remove_file(job.base + ".txt");
  }
  return stored;
}

}  // namespace

std::string mail_file_name(std::string_view name) {
  return node_path(NodePath::mail_spool) + "/" + std::string(name) + ".txt";
}

std::string queue_file_name(std::string_view number, std::string_view extension) {
  return node_path(NodePath::mqueue) + "/" + std::string(number) + "." + std::string(extension);
}

QueueJob read_queue_job(pc::File& work) {
  QueueJob job;
  job.host = job_line(work);
  job.sender = job_line(work);
  while (const auto line = work.read_line(job_line_size)) job.recipients.emplace_back(strip_newline(*line));
  return job;
}

std::optional<QueueJob> open_queue_job(std::string_view number) {
  pc::File work = pc::open(queue_file_name(number, "wrk"), "r");
  if (!work) return std::nullopt;
  return read_queue_job(work);
}

bool rewrite_queue_job(std::string_view number, const QueueJob& job) {
  return rewrite_mail_file(queue_file_name(number, "wrk"), [&](pc::File& out) {
    write_job_lines(out, job);
    return !out.failed();
  });
}

int32_t next_message_number() {
  const std::string path = node_path(NodePath::mqueue) + "/sequence.seq";
  int32_t value = 0;
  if (pc::File file = pc::open(path, "r")) {
    if (const auto line = file.read_line(19)) value = string_to_long(*line);
  }
  if (value < 0 || value >= highest_number) value = 0;

  // The old number stays until the new one is whole on the disk.
  pc::File work = open_file_logged(node_path(NodePath::mqueue) + "/sequence.$$$", "w", 0, true);
  if (work) {
    const int32_t raised = value + 1;
    if (work.printf("%ld", static_cast<long>(raised)) && pc::replace(std::move(work), path)) value = raised;
  }
  return value == 0 ? 1 : value;
}

void mail_log(const char* format, ...) {
  pc::File log = open_file_logged(node_path(NodePath::mail_log), "a+", 0, true);
  if (!log) return;
  std::va_list arguments;
  va_start(arguments, format);
  const std::string event = vstrprintf(format, arguments);
  va_end(arguments);
  const std::string date = format_ctime(pc::now());
  log.printf("%.24s %s\n", date.c_str(), event.c_str());
  log.close();
}

recipient_node* add_recipient(RecipientList& list, std::string_view address, RecipientKind kind) {
  Owned<recipient_node> node = heap_new<recipient_node>(std::string(address), kind);
  if (!node) return nullptr;
  list.push_front(std::move(node));
  return list.front().get();
}

QueueResult queue_smtp_job(pc::File& message, std::string_view host, const RecipientList& recipients,
                           std::string_view sender) {
  job_files job;
  if (!start_job(node_path(NodePath::mqueue), message, job)) return QueueResult::failed;
  QueueJob lines{std::string(host), std::string(sender), {}};
  for (const Owned<recipient_node>& node : recipients) lines.recipients.push_back(node->address);
  write_job_lines(job.work, lines);
  if (!finish_job(job)) return QueueResult::failed;
  for (const Owned<recipient_node>& node : recipients)
    mail_log("queue job %s To: %s From: %.*s", job.number.c_str(), node->address.c_str(),
             static_cast<int>(sender.size()), sender.data());
  return QueueResult::queued;
}

QueueResult queue_rqueue_job(pc::File& message, std::string_view sender, const RecipientList& recipients) {
  // The relay queue takes the message whole, wherever the caller has read to.
  message.seek(0);
  job_files job;
  if (!start_job(node_path(NodePath::rqueue), message, job)) return QueueResult::failed;
  job.work.printf("From: %.*s\n", static_cast<int>(sender.size()), sender.data());
  for (const Owned<recipient_node>& node : recipients) job.work.printf("To: %s\n", node->address.c_str());
  if (!finish_job(job)) return QueueResult::failed;
  mail_log("rqueue job %s From: %.*s", job.number.c_str(), static_cast<int>(sender.size()), sender.data());
  return QueueResult::queued;
}

}  // namespace mirt
