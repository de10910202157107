/*
 * Delivers the queued jobs of one destination over a single SMTP connection. It dials the
 * destination itself, then its mail exchangers, then the gateway, and the first that answers gets
 * the whole conversation. Each job is concluded with the transcript gathered since the one before
 * it, so a refusal is reported to the sender it concerns. When no server will talk, the jobs are
 * concluded with an empty transcript, which returns only those that are too old.
 */
#include "zorv/services/mail/client.h"

#include <cerrno>

#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/conversation.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr uint32_t hold_back_ms = 5000;

/// Tries one address after another, and remembers the last failure.
struct Dialler {
  Socket socket;
  uint32_t address = 0;
  std::string reason;

  bool dial(uint32_t to) {
    // Set before the attempt, so that after a failure it names the host that was tried last.
    address = to;
    socket = create_text_socket();
    if (connect_within(socket, address, smtp_port, smtp_settings.t4)) return true;
    // `errno` is read at once, before another call can change it.
    const char* fallback = errno == wake::alarm ? "Timeout" : "";
    const char* text = sock_close_reason_text(socket);
    reason = text ? text : fallback;
    return false;
  }
};

bool dial_exchangers(Dialler& dialler, const smtp_delivery& delivery) {
  if (!smtp_settings.usemx || delivery.address == smtp_settings.gateway || is_own_address(delivery.address))
    return false;
  const std::vector<uint32_t> exchangers = lookup_mail_exchangers(delivery.host, delivery.address);
  if (!exchangers.empty()) smtp_trace(SmtpTrace::dialogue, "SMTP client trying MX...\n");
  for (const uint32_t exchanger : exchangers) {
    // Those that rank below us would send the mail back here (RFC 974).
    if (is_own_address(exchanger)) break;
    if (dialler.dial(exchanger)) return true;
  }
  return false;
}

bool dial_gateway(Dialler& dialler, const smtp_delivery& delivery) {
  const uint32_t gateway = smtp_settings.gateway;
  // A gateway that is the destination itself has already been dialled.
  if (smtp_settings.t4 == 0 || gateway == 0 || gateway == delivery.address) return false;
  smtp_trace(SmtpTrace::dialogue, "SMTP client Trying gateway...\n");
  return dialler.dial(gateway);
}

Socket connect_for(const smtp_delivery& delivery) {
  Dialler dialler;
  smtp_trace(SmtpTrace::dialogue, "SMTP client Trying...\n");
  // The order matters: the first success stops the search and leaves its socket in the dialler.
  if (dialler.dial(delivery.address) || dial_exchangers(dialler, delivery) ||
      dial_gateway(dialler, delivery)) {
    smtp_trace(SmtpTrace::dialogue, "Connected\n");
    return dialler.socket;
  }
  smtp_trace(SmtpTrace::dialogue, "Connect failed: %s\n", dialler.reason.c_str());
  log_event(-1, "SMTP %s Connect failed: %s", format_socket(dialler.address, smtp_port).c_str(),
            dialler.reason.c_str());
  return {};
}

/// Returns whether a notice could not be stored.
bool send_jobs(SmtpConversation& server, std::deque<smtp_job>& jobs) {
  bool notice_failed = false;
  const auto conclude = [&](smtp_job& job) {
    const JobEnd end = conclude_job(job, server.take_transcript());
    notice_failed |= end == JobEnd::notice_failed;
    return end;
  };

  // HELO is charged to the first job, so a permanent refusal of it is reported to that job's
  // sender.
  bool going = server.say_hello(jobs.front());
  while (going && !jobs.empty()) {
    smtp_job& job = jobs.front();
    // A job whose text cannot be opened is passed over without being concluded.
    if (pc::File message = fopen_guarded(job_path(job.name, "txt"), "rt")) {
      going = server.send_job(job, message);
      // The job stays at the front, to be concluded after QUIT. Those behind it are not touched
      // and wait for a later run.
      if (!going) break;
      if (conclude(job) == JobEnd::finished)
        log_event(-1, "SMTP sent job %s To: %s From: %s", job.name.c_str(),
                  job.recipients.front().address.c_str(), job.sender.c_str());
    }
    jobs.pop_front();
    if (!jobs.empty()) smtp_trace(SmtpTrace::detail, "sending job %s\n", jobs.front().name.c_str());
  }
  server.quit();
  if (!jobs.empty()) conclude(jobs.front());
  return notice_failed;
}

/// False when there was no server that would talk.
bool talk(smtp_delivery& delivery) {
  const Socket socket = connect_for(delivery);
  if (!socket) return false;
  const Counted shown(status_counts.smtp);
  SmtpConversation server(socket, delivery.host);
  // The transcript of a refused greeting is lost with `server`, so such a refusal returns no job
  // by itself.
  if (!server.read_greeting()) return false;

  const bool is_ourselves = is_own_address(delivery.address);
  // This has to come before the first job, because agreement also switches the conversation to
  // batch mode.
  if (smtp_settings.sendlzw && !is_ourselves) server.offer_compression();
  const bool notice_failed = send_jobs(server, delivery.jobs);
  // Our own server starts a queue run now. That must find this destination busy, or the job that we could
  // not return would go round and round.
  if (notice_failed && is_ourselves) proc_sleep_ms(hold_back_ms);
  return true;
}

}  // namespace

void smtp_send_process(smtp_delivery& delivery) {
  if (talk(delivery)) return;
  for (smtp_job& job : delivery.jobs) conclude_job(job, {});
}

}  // namespace zorv
