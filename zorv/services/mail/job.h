#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zorv/services/store/lock.h"

/// The jobs of the mail queue, as the SMTP client sees them.
namespace zorv {

/// How far a recipient has come in this attempt.
enum class Fate {
  waiting,
  accepted,  ///< the server has said yes to the address, but has not got the message yet
  delivered,
  rejected,  ///< for good
};

struct JobRecipient {
  std::string address;
  Fate fate = Fate::waiting;
};

struct smtp_job {
  std::string name;
  std::string host;
  std::string sender;
  std::vector<JobRecipient> recipients;  ///< the job file's last comes first
  FileLock lock;

  bool any(Fate fate) const;
  void change(Fate from, Fate to);
};

/// In the order of their numbers.
std::vector<std::string> queued_job_names();

/// Reads the job file, without locking it. On failure `errno` says why.
std::optional<smtp_job> read_job(const std::string& name);

/// Whether the job file was there.
bool remove_job(const std::string& name);

enum class JobEnd {
  kept,           ///< as it was, for a later run
  finished,       ///< delivered or returned; what is left of it is for the recipients that must wait
  notice_failed,  ///< it should have been returned, and is kept because that could not be done
};

/// Ends an attempt. The job is returned to its sender if the transcript has lines or it has waited longer
/// than `smtp dtimeout`, and stays in the queue only for those who may yet get it. May wait.
JobEnd conclude_job(smtp_job& job, std::vector<std::string> transcript);

}  // namespace zorv
