/*
 * Finds the recipients of a message and stores it, either delivered directly or queued as a job
 * for this host's own server. An empty sender marks mail from the system itself, and that is what
 * selects direct delivery. Failure notices and return receipts are built in a temporary file and
 * go back through `route_mail` with such an empty sender.
 */
#include "zorv/services/mail/send.h"

#include "zorv/kernel/files/temporary.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/stamps.h"
#include "zorv/services/store/delivery.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

/// Empty when the address is refused.
RecipientList recipients_of(std::string_view given, bool for_own_server) {
  const auto rewritten = rewrite_address(given);
  // Without a matching rule there is no value, and that never equals the refusal.
  if (rewritten == refused_address) return {};
  std::string address = rewritten.value_or(std::string(given));

  RecipientList list;
  switch (classify_address(address)) {
    // The address as given is passed on only if a rule matched.
    case AddressClass::local: expand_alias(list, address, rewritten ? given : ""); break;
    case AddressClass::remote: add_recipient(list, address, RecipientKind::remote); break;
    case AddressClass::refused: break;
  }
  // The server would expand an alias that lists itself once more, and the others would get two copies.
  for (recipient& to : list)
    if (for_own_server && to.shadowed && to.address == address) to.address.insert(0, 1, area_mark);
  return list;
}

std::string errors_to(pc::File& message) {
  MessageReader reader(message);
  for (auto line = reader.next(); line && line->section == Section::header; line = reader.next()) {
    // Lines that only continue a field are skipped, and a field without a usable address does not
    // end the search.
    if (line->type != HeaderType::errors_to || !line->starts_line) continue;
    const std::string_view address = extract_address(header_value(line->text), true);
    if (!address.empty()) return std::string(address);
  }
  return {};
}

enum class Quote { header, whole_message };

/// A message from the mail system: the introduction, and then the message that it is about.
Sending send_notice(const std::string& addressee, const char* subject, std::string_view introduction,
                    pc::File& message, Quote quote) {
  // With neither an Errors-To address nor a sender there is nobody to tell, so a notice that fails
  // does not lead to another.
  if (addressee.empty()) return Sending::refused;
  pc::File notice = temp_file_open();
  if (!notice) return Sending::failed;

  notice.write(date_line());
  notice.write(message_id_line());
  notice.write(
      header_line(HeaderType::from, "MAILER-DAEMON@" + station.hostname + " (Mail Delivery Subsystem)"));
  notice.write(header_line(HeaderType::to, addressee));
  notice.write(header_line(HeaderType::subject, subject) + '\n');
  notice.write(introduction);
  notice.printf("  ===== %s follows ====\n", quote == Quote::header ? "Message header" : "Unsent message");

  MessageReader reader(message);
  while (const auto line = reader.next()) {
    if (quote == Quote::header && line->section != Section::header) break;
    notice.write(line->text);
  }
  // A read error also ends the loop above, so it has to be looked for here, or a cut-off message
  // would go out as if it were whole.
  if (message.failed() || !notice.flush()) return Sending::failed;
  return route_mail(notice, "", addressee);
}

}  // namespace

Sending route_mail(pc::File& message, std::string_view sender, std::string_view address) {
  const RecipientList recipients = recipients_of(address, !sender.empty());
  // The list is empty for a refused address, and also for an alias without members.
  if (recipients.empty()) return Sending::refused;
  const bool stored = sender.empty() ? deliver_local(message, sender, recipients, true).succeeded
                                     : queue_smtp_job(message, station.hostname, recipients, sender);
  return stored ? Sending::done : Sending::failed;
}

Sending return_mail(pc::File& message, std::string_view sender, std::span<const std::string> transcript) {
  // An Errors-To address in the header takes precedence over the sender of the job.
  std::string addressee = errors_to(message);
  if (addressee.empty()) addressee = sender;

  std::string introduction = "  ===== transcript follows =====\n\n";
  for (const std::string& line : transcript) introduction += line + '\n';
  return send_notice(addressee, "Failed mail", introduction + '\n', message, Quote::whole_message);
}

void send_return_receipt(pc::File& message, std::string_view address) {
  // The result is dropped: a receipt that cannot be stored is not tried again.
  send_notice(std::string(address), "Return receipt", "", message, Quote::header);
}

}  // namespace zorv
