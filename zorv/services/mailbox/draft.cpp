#include "zorv/services/mailbox/draft.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/message_access.h"
#include "zorv/services/store/date.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr size_t longest_subject = 127;
constexpr size_t longest_cc_line = 77;

std::string personal_name(std::string_view call) {
  pc::File names = fopen_guarded(paths.Pdbase, "r");
  if (!names) return "";
  while (const auto line = names.read_line()) {
    std::string_view rest = skip_white(*line);
    if (!rest.starts_with('#') && equal_nocase(next_word(rest), call)) return std::string(trim(rest));
  }
  return "";
}

std::string author(const mbox_session& session, const Draft& draft) {
  const char* login = session.name.c_str();
  const char* host = station.hostname.c_str();
  if (!draft.sender.empty()) return strprintf("%s%%%s.bbs@%s", draft.sender.c_str(), login, host);
  const std::string name = personal_name(session.name);
  return name.empty() ? strprintf("%s@%s", login, host) : strprintf("%s <%s@%s>", name.c_str(), login, host);
}

/// The ending ".bbs" tells the mail server and forwarding that the ID is a bulletin ID.
std::string message_id(const mbox_session& session, const Draft& draft) {
  if (!draft.bid.empty()) return strprintf("<%s@%s.bbs>", draft.bid.c_str(), session.name.c_str());
  return strprintf("<%ld@%s>", next_message_number(), station.hostname.c_str());
}

std::string envelope_sender(const mbox_session& session, const Draft& draft) {
  const std::string user = session.name + "@" + station.hostname;
  return draft.sender.empty() ? user : draft.sender + "%" + user;
}

}  // namespace

std::optional<Draft> reply_setup(const mbox_session& session, int n) {
  if (!session.area.holds(n)) {
    report_invalid_number(n);
    return std::nullopt;
  }
  const auto original = read_index_record_at(n, session.area.name);
  if (!original) return std::nullopt;

  Draft reply{.recipient = original->reply_to.empty() ? original->from : original->reply_to};
  reply.subject = (starts_with_nocase(original->subject, "Re: ") ? "" : "Re: ") + original->subject;
  reply.subject.resize(std::min(reply.subject.size(), longest_subject));
  for (const std::string& address : original->cc) {
    if (address != session.name && !address.starts_with(session.name + "@")) reply.cc.push_back(address);
  }
  reply.extra_header = strprintf("In-Reply-To: your message of %s             <%s>\n",
                                 format_ctime(original->date).c_str(), original->message_id.c_str());
  return reply;
}

std::string format_cc_header(const Draft& draft) {
  if (draft.cc.empty()) return "";
  std::string header = "Cc: " + draft.cc.front();
  size_t line_start = 0;
  for (const std::string& address : std::span(draft.cc).subspan(1)) {
    header += ", ";
    if (header.size() - line_start + address.size() > longest_cc_line) {
      line_start = header.size() + 1;
      header += "\n    ";
    }
    header += address;
  }
  return header + "\n";
}

void write_message_headers(pc::File& work, const mbox_session& session, const Draft& draft) {
  const auto put = [&](HeaderType type, const std::string& value) {
    work.write(header_name(type) + value + "\n");
  };
  work.write(header_name(HeaderType::date) + format_mail_date(pc::now()));
  put(HeaderType::message_id, message_id(session, draft));
  put(HeaderType::from, author(session, draft));
  if (session.flags.reply_to && !session.email.empty()) put(HeaderType::reply_to, session.email);
  put(HeaderType::to, draft.typed_recipient.empty() ? draft.recipient : draft.typed_recipient);
  work.write(format_cc_header(draft));
  put(HeaderType::subject, draft.subject);

  // From a user, R and F say how the message was made and not what it is.
  const bool is_a_type = draft.type != ' ' && (session.flags.bbs || (draft.type != 'R' && draft.type != 'F'));
  if (is_a_type) put(HeaderType::bbs_type, {draft.type});
  work.write(draft.extra_header);
}

void append_signature(pc::File& work, const mbox_session& session, const Draft& draft) {
  const std::string& name = draft.sender.empty() ? session.name : draft.sender;
  if (!std::all_of(name.begin(), name.end(), valid_filename_char)) return;
  pc::File signature = fopen_guarded(strprintf("%s/%s.sig", paths.Signature.c_str(), name.c_str()), "r");
  if (!signature) return;
  while (const auto line = signature.read_line()) work.write(line->ends_with('\n') ? *line : *line + "\n");
}

bool queue_draft(pc::File& work, const mbox_session& session, const Draft& draft) {
  const size_t at = draft.recipient.rfind('@');
  const bool local = at == std::string::npos;
  const std::string host = local ? station.hostname : draft.recipient.substr(at + 1);
  const std::string sender = envelope_sender(session, draft);

  // Our own mail server sorts out where the copies go.
  RecipientList recipients;
  for (const std::string& address : draft.cc) add_recipient(recipients, address, RecipientKind::remote);
  if (!recipients.empty() && !equal_nocase(host, station.hostname)) {
    if (!queue_smtp_job(work, station.hostname, recipients, sender)) return false;
    recipients.clear();
  }

  // It also applies the rewrite rules, and they must not be applied twice.
  const bool as_typed = local && !draft.typed_recipient.empty();
  add_recipient(recipients, as_typed ? draft.typed_recipient : draft.recipient, RecipientKind::remote);
  return queue_smtp_job(work, host, recipients, sender);
}

}  // namespace zorv
