#pragma once

#include <string>
#include <string_view>

#include "platform/drive.h"
#include "zorv/services/store/recipient.h"

/// The mail queues. A job is named by a number, and is a message ("txt") and a job file ("wrk"), guarded by
/// `lock_file(paths.Mailqdir, name)`. The job file holds the target host, the sender and the recipients, a
/// line each; it appears last, and whole.
namespace zorv {

/// The next number from the sequence file, for a job, a Received line or a Message-Id. Never waits.
long next_message_number();

/// Appends a line to the mail log, with the time. Never waits.
[[gnu::format(printf, 1, 2)]] void mail_log(const char* format, ...);

/// A file of a job in the SMTP queue.
std::string job_path(std::string_view name, std::string_view extension);

// These copy the message file from its start. On success the job is on the disk; on failure, which
// includes a message file that has lost a write, nothing of it is left. They may wait.

bool queue_smtp_job(pc::File& message, std::string_view host, const RecipientList& recipients,
                    std::string_view sender);

/// The rqueue is for an outside mail program.
bool queue_rqueue_job(pc::File& message, std::string_view sender, const RecipientList& recipients);

/// Replaces the job file of a job whose lock the caller holds. On failure the old one stays.
bool write_job_file(std::string_view name, std::string_view host, const RecipientList& recipients,
                    std::string_view sender);

}  // namespace zorv
