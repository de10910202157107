#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "platform/drive.h"

/// Where mail rests between the servers, the clients and the mailbox: mail files, lock files, the SMTP
/// queue with its job numbers, the relay queue and the mail log. Nothing here waits, unless it says so.
namespace mirt {

/// Holds a lock file "directory/name.lck", and deletes it when it goes out of scope or is assigned `{}`,
/// so a process that is killed leaves none behind.
class MailLock {
 public:
  MailLock() = default;
  MailLock(std::string directory, std::string_view name);
  MailLock(MailLock&& other) noexcept;
  MailLock& operator=(MailLock&& other) noexcept;
  ~MailLock();

  explicit operator bool() const { return !path_.empty(); }

 private:
  void release();
  std::string path_;
};

std::string lock_file_name(std::string_view directory, std::string_view name);

/// One try; an empty lock when the file exists or cannot be made.
[[nodiscard]] MailLock lock_file(std::string_view directory, std::string_view name);

/// Breaks the lock, whoever holds it.
void unlock_file(std::string_view directory, std::string_view name);
bool is_locked(std::string_view directory, std::string_view name);

/// Tries `tries` times, `pause_ms` apart, as the mailbox's areas do. May wait.
[[nodiscard]] MailLock lock_file_retry(std::string_view directory, std::string_view name, int tries,
                                       uint32_t pause_ms);

/// Deletes every lock file in the mail directory (and below it), the queue and the relay queue that no
/// process of this run holds. A mail file whose lock goes is made to end with an empty line, so that a
/// message that a crash cut short cannot hide the next separator.
void remove_stale_locks();

/// The date line of mail: "Fri, 05 Dec 97 12:00:00 UTC\n" (the zone cut to a blank and three letters).
std::string format_mail_date(std::time_t time);

/// The next number of the counter in the queue directory's "sequence.seq", 1 to 100,000,000.
int32_t next_message_number();

/// Appends "ctime-text event" to the mail log.
[[gnu::format(printf, 1, 2)]] void mail_log(const char* format, ...);

/// Where a recipient's mail goes; `done` once it went.
enum class RecipientKind : uint16_t { done = 0, local = 1, remote = 2, news = 3 };

struct recipient_node {
  std::string address;
  RecipientKind kind = RecipientKind::done;
};

/// The recipients of a delivery, each on the node's heap where the memory guard counts it. A recipient
/// comes in at the front, so the list reads from the latest added to the first: job files, local
/// delivery, the mail log and a reply's Cc line all take that order.
using RecipientList = std::deque<Owned<recipient_node>>;

/// Puts a copy of the address at the front of the list; null when memory is short.
recipient_node* add_recipient(RecipientList& list, std::string_view address, RecipientKind kind);

/// "directory/name.txt" in the mail directory.
std::string mail_file_name(std::string_view name);

/// A queue job's file: "queue-directory/number.extension".
std::string queue_file_name(std::string_view number, std::string_view extension);

/// A job of the SMTP queue as its ".wrk" file holds it: the target host, the envelope sender (maybe
/// empty) and the recipients, in the order of the file.
struct QueueJob {
  std::string host;
  std::string sender;
  std::vector<std::string> recipients;
};

/// Reads a job file; lines longer than the queue's own continue as further lines.
QueueJob read_queue_job(pc::File& work);

/// The job file of that number; none when it cannot be opened.
std::optional<QueueJob> open_queue_job(std::string_view number);

/// Puts the job file in the place of the old one in one step. False, with the old one kept, when it
/// failed.
bool rewrite_queue_job(std::string_view number, const QueueJob& job);

/// Whether a job's files are on the disk. A job that failed leaves none of them.
enum class QueueResult { queued, failed };

/// A job for the SMTP queue, from the message file's current position on.
QueueResult queue_smtp_job(pc::File& message, std::string_view host, const RecipientList& recipients,
                           std::string_view sender);

/// A job for the relay queue, of the whole message.
QueueResult queue_rqueue_job(pc::File& message, std::string_view sender, const RecipientList& recipients);

/// Whether a line, from its start, is a mail file's separator: it begins "From ". A line of text that
/// would read as one is stored with a '>' in front, by `MailAppender` alone.
bool is_separator_line(std::string_view line);

/// The one way to add messages to a mail file, under its lock. Whatever is not committed when it goes
/// out of scope is cut off again.
///
///     MailAppender out(name);
///     out.begin_message("From " + sender + " " + format_mail_date(now));
///     out.write(text);
///     if (!out.commit()) ...
class MailAppender {
 public:
  explicit MailAppender(std::string path);
  MailAppender(const MailAppender&) = delete;
  MailAppender& operator=(const MailAppender&) = delete;
  ~MailAppender();

  explicit operator bool() const { return static_cast<bool>(file_); }

  /// The separator line, written as it is; its line end is added if it has none.
  void begin_message(std::string_view separator);

  /// Text in pieces of any size. A line that begins with "From " gets a '>'.
  void write(std::string_view text);

  /// Puts what was written on the disk, or cuts it all off. Once.
  [[nodiscard]] bool commit();

  /// Drops what was written.
  void cut_back();

 private:
  pc::File file_;
  int64_t old_size_ = 0;
  bool existed_ = false;
  bool settled_ = false;
  bool at_line_start_ = true;
  std::string pending_;  ///< the start of a line, until it cannot be "From " any more
};

/// Writes a new text for the mail file at `path` through `write`, and puts it in the old one's place in
/// one step. The caller holds the file's lock. False, with the file as it was, when anything failed.
bool rewrite_mail_file(const std::string& path, const std::function<bool(pc::File& out)>& write);

}  // namespace mirt
