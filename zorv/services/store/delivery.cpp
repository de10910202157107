#include "zorv/services/store/delivery.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/append.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

struct HostJob {
  std::string host;
  RecipientList recipients;
};

/// The remote recipients, by host.
std::vector<HostJob> remote_jobs(const RecipientList& recipients) {
  std::vector<HostJob> jobs;
  for (const recipient& to : recipients) {
    if (to.kind != RecipientKind::remote) continue;
    const size_t at = to.address.rfind('@');
    const std::string host = at == to.address.npos ? station.hostname : to.address.substr(at + 1);
    auto job =
        std::find_if(jobs.begin(), jobs.end(), [&](const HostJob& j) { return equal_nocase(j.host, host); });
    if (job == jobs.end()) job = jobs.insert(jobs.end(), {host, {}});
    job->recipients.push_front(to);
  }
  return jobs;
}

/// "joe%far@here" is shown as "joe@far".
std::string without_own_host(std::string address) {
  const size_t at = address.find('@');
  if (at == address.npos || !equal_nocase(address.substr(at + 1), station.hostname)) return address;
  address.erase(at);
  if (const size_t percent = address.rfind('%'); percent != address.npos) address[percent] = '@';
  return address;
}

bool is_own_message_id(const MessageLine& line) {
  return line.type == HeaderType::message_id && line.starts_line && line.ends_line() &&
         line.text.find('@' + station.hostname) != line.text.npos;
}

void announce(const std::string& area, const std::string& sender) {
  if (delivery_settings.trace == 0 || &displayed_session() != &command_session()) return;
  sock_printf(main_process().output, "New mail for %s from <%s>%c\n", area.c_str(), sender.c_str(),
              delivery_settings.quiet ? ' ' : '\a');
}

/// One recipient's copy of a message, on its way into the area.
class LocalCopy {
 public:
  /// Forwarding makes bulletin IDs from Message-Ids, so each further copy needs an id of its own.
  LocalCopy(const AreaLock& area, const recipient& to, bool needs_own_id)
      : area_(area), to_(to), needs_own_id_(needs_own_id), out_(area) {}

  bool store(pc::File& message, const std::string& sender) {
    if (!out_) return false;
    out_.begin_message("From " + sender + " " + format_ctime(pc::now()));
    MessageReader reader(message);
    while (const auto line = reader.next()) copy(*line);
    out_.write("\n");
    if (has_to_) out_.record().to = without_own_host(to_.given.empty() ? out_.record().to : to_.given);
    if (!reader.complete() || !out_.commit()) return false;

    mark_new_mail(area_.name);
    if (out_.index_failed()) log_event(-1, "smtpserv: can't update index for %s", area_.name.c_str());
    return true;
  }

  const std::string& receipt_address() const { return receipt_address_; }

 private:
  void copy(const MessageLine& line) {
    has_to_ |= line.type == HeaderType::to;
    has_cc_ |= line.type == HeaderType::cc;
    if (line.type == HeaderType::return_receipt_to && line.starts_line) {
      if (const std::string_view address = extract_address(line.text); !address.empty())
        receipt_address_ = address;
    }
    if (line.section == Section::end_of_header && !has_to_ && !has_cc_) {
      out_.write(header_name(HeaderType::apparently_to) + area_.name + '\n');
      out_.record().to = area_.name;
    }

    if (needs_own_id_ && is_own_message_id(line))
      out_.write(strprintf("%s<%ld@%s>\n", is_blank(line.text[0]) ? " " : header_name(HeaderType::message_id),
                           next_message_number(), station.hostname.c_str()));
    else
      out_.write(line.text);
  }

  const AreaLock& area_;
  const recipient& to_;
  const bool needs_own_id_;
  AreaAppender out_;
  bool has_to_ = false;
  bool has_cc_ = false;
  std::string receipt_address_;
};

enum class Outcome { delivered, busy, failed };

Outcome deliver_to_area(pc::File& message, const std::string& sender, const recipient& to,
                        bool needs_own_id) {
  std::string receipt_address;
  {
    const AreaLock area = lock_area_for_append(to.address);
    if (!area) return area.busy() ? Outcome::busy : Outcome::failed;
    LocalCopy copy(area, to, needs_own_id);
    if (!copy.store(message, sender)) return Outcome::failed;
    receipt_address = copy.receipt_address();
  }
  const std::string name = to_path_form(to.address);
  mail_log("deliver: To: %s From: %s", name.c_str(), sender.c_str());
  announce(name, sender);
  // Only now that the area is free again: the receipt may be for that very area.
  if (!receipt_address.empty()) send_return_receipt(message, receipt_address);
  return Outcome::delivered;
}

}  // namespace

Delivery deliver_local(pc::File& message, std::string_view sender, const RecipientList& recipients,
                       bool queue_if_busy) {
  if (delivery_settings.queue_mode) return {.succeeded = queue_rqueue_job(message, sender, recipients)};

  Delivery result;
  for (const HostJob& job : remote_jobs(recipients)) {
    if (!queue_smtp_job(message, job.host, job.recipients, sender)) return result;
    result.queued_back |= equal_nocase(job.host, station.hostname);
  }

  RecipientList busy;
  for (const recipient& listed : recipients) {
    if (listed.kind != RecipientKind::local) continue;
    recipient to = listed;
    to.address = listed.address.substr(0, listed.address.find('@'));
    const Outcome outcome = deliver_to_area(message, std::string(sender), to, &listed != &recipients.front());
    if (outcome == Outcome::failed) return result;
    if (outcome == Outcome::delivered) continue;
    // Expanded again, "bob: bob, carol" would send carol a copy at every try.
    if (to.shadowed) to.address.insert(0, 1, area_mark);
    busy.push_back(std::move(to));
  }

  if (!busy.empty()) {
    const bool someone_served = busy.size() < recipients.size();
    if (!(queue_if_busy || someone_served) || !queue_smtp_job(message, station.hostname, busy, sender))
      return result;
    result.queued_back = true;
  }
  result.succeeded = true;
  return result;
}

}  // namespace zorv
