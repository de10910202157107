/*
 * Reads, rewrites and removes the files of a queued mail job, and decides what becomes of a job
 * after an attempt. A job has a "wrk" file with host, sender and recipients, and a "txt" file with
 * the message. The SMTP client sets the fate of each recipient, and `conclude_job` turns these
 * fates and the transcript into a notice to the sender, a shorter job file or the removal of both
 * files.
 */
#include "zorv/services/mail/job.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mail/send.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr std::time_t seconds_per_hour = 3600;

bool smtp_job_expired(const smtp_job& job) {
  const auto text = pc::file_info(job_path(job.name, "txt"));
  // The age is counted from the last change of the text: a `dtimeout` of 24 allows 86400 seconds.
  // With 0, or with no text file, a job does not expire.
  return smtp_settings.dtimeout != 0 && text &&
         pc::now() - text->modified > smtp_settings.dtimeout * seconds_per_hour;
}

/// False when the notice could not be stored. One that has nobody to go to is dropped.
bool smtp_return_job(const smtp_job& job, std::span<const std::string> transcript) {
  smtp_trace(SmtpTrace::detail, "smtp job %s returned to sender\n", job.name.c_str());
  pc::File message = fopen_guarded(job_path(job.name, "txt"), "rt");
  return message && return_mail(message, job.sender, transcript) != Sending::failed;
}

void keep_for_waiting_recipients(const smtp_job& job) {
  RecipientList waiting;
  for (const JobRecipient& to : job.recipients)
    if (to.fate == Fate::waiting) add_recipient(waiting, to.address, RecipientKind::remote);
  // `smtp kill` may have removed the job meanwhile.
  if (waiting.size() < job.recipients.size() && pc::file_info(job_path(job.name, "wrk")))
    write_job_file(job.name, job.host, waiting, job.sender);
}

}  // namespace

bool smtp_job::any(Fate fate) const {
  return std::any_of(recipients.begin(), recipients.end(), [&](const auto& to) { return to.fate == fate; });
}

void smtp_job::change(Fate from, Fate to) {
  for (JobRecipient& each : recipients)
    if (each.fate == from) each.fate = to;
}

std::vector<std::string> queued_job_names() {
  std::vector<std::string> names;
  for (const pc::FileInfo& file : pc::find_files(paths.Mailqueue))
    names.push_back(file.name.substr(0, file.name.find('.')));
  // Compared as numbers, "9" comes before "10"; as text it would come after.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return parse_decimal(a) < parse_decimal(b); });
  return names;
}

std::optional<smtp_job> read_job(const std::string& name) {
  pc::File file = fopen_guarded(job_path(name, "wrk"), "rt");
  if (!file) return std::nullopt;
  smtp_job job;
  job.name = name;
  // The first line is the host, the second the sender, and each further line that is not empty is
  // one recipient.
  job.host = strip_eol(file.read_line().value_or(""));
  job.sender = strip_eol(file.read_line().value_or(""));
  while (const auto line = file.read_line())
    if (const std::string_view address = strip_eol(*line); !address.empty())
      job.recipients.push_back({std::string(address)});
  // A read error ends the loop just as the end of the file does. Without this check a job could
  // lose recipients unnoticed.
  if (file.failed()) return std::nullopt;
  std::reverse(job.recipients.begin(), job.recipients.end());
  return job;
}

bool remove_job(const std::string& name) {
  // The job file goes first: without it `read_job` finds no job, even if the text is left behind.
  const bool existed = pc::remove_file(job_path(name, "wrk"));
  pc::remove_file(job_path(name, "txt"));
  return existed;
}

JobEnd conclude_job(smtp_job& job, std::vector<std::string> transcript) {
  // Those still accepted never got the message, so they have to be tried again.
  job.change(Fate::accepted, Fate::waiting);
  // Age counts only if the attempt brought no refusal; otherwise the notice is about the refusal,
  // and the others go on waiting.
  if (transcript.empty() && job.any(Fate::waiting) && smtp_job_expired(job)) {
    transcript.push_back(strprintf(" >>> Your message could not be delivered for %d hour(s); giving up!",
                                   smtp_settings.dtimeout));
    job.change(Fate::waiting, Fate::rejected);
  }
  if (transcript.empty() && !job.any(Fate::delivered)) return JobEnd::kept;

  const bool notice_failed = !transcript.empty() && !smtp_return_job(job, transcript);
  // If the sender could not be told, the rejected go back to waiting, so that the job is not
  // removed without a word.
  if (notice_failed) job.change(Fate::rejected, Fate::waiting);
  // With one recipient delivered, one rejected and one put off, the notice goes out and only the
  // third stays in the job file.
  if (notice_failed || job.any(Fate::waiting))
    keep_for_waiting_recipients(job);
  else
    remove_job(job.name);
  return notice_failed ? JobEnd::notice_failed : JobEnd::finished;
}

}  // namespace zorv
