// What an answer (SR) takes from the message that it answers: its recipients, its subject and the
// "In-Reply-To:" line.

#include <algorithm>
#include <optional>
#include <string>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/areas/working_copy.h"

namespace mirt {
namespace {

constexpr size_t header_line_limit = 126;
constexpr size_t reply_text_limit = 255;

/// The message to answer: the argument's number, else the current message. None after the reason.
std::optional<int> message_to_answer(Args argv, const mbox_session& record) {
  const bool peer = record.sid_flags & sid_mailbox;
  if (!record.area_copy) {
    out_put_string(peer ? "*** NO\n" : "No messages\n");
    return std::nullopt;
  }
  int n = record.current_message;
  if (argv.size() > 1) {
    const std::string& word = argv[1];
    if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return is_digit(c); })) {
      out_put_string(peer ? "*** NO\n" : "Syntax error: SR <msg_number>\n");
      return std::nullopt;
    }
    n = string_to_long(word);
  }
  if (n < 1 || n > record.message_count) {
    out_printf(peer ? "*** NO\n" : "Invalid Msg# %d\n", n);
    return std::nullopt;
  }
  return n;
}

/// What the answer takes from the header besides its recipients.
struct Answered {
  std::string subject;
  std::string date;
  std::string message_id;
};

/// Every address of a To, Cc or Apparently-To line, or of its continuation, goes into the Cc list.
void add_addresses(std::string_view line, bool continuation, RecipientList& cc) {
  if (!continuation) line.remove_prefix(std::min(line.size(), line.find(':') + 1));
  size_t start = 0;
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    if (comma == line.npos) comma = line.size();
    if (auto address = extract_address(line.substr(start, comma - start), true))
      add_recipient(cc, *address, RecipientKind::done);
    start = comma + 1;
  }
}

/// A subject that begins with "Re:" is kept as it is; any other gets it in front.
std::string reply_subject(const std::string& line) {
  std::string subject = line.substr(9);
  const bool has_re = subject.size() >= 3 && equal_nocase(std::string_view(subject).substr(0, 3), "Re:");
  return has_re && line.size() >= 12 ? subject : "Re: " + subject;
}

/// One header line of the message answered, of the kind that it or the line before it has.
void take_header_line(mbox_session& record, int kind, bool continuation, const std::string& line,
                      RecipientList& cc, Answered& answered) {
  switch (kind) {
    case header_from:
      if (!continuation && record.to.empty())
        if (auto address = extract_address(line, false)) record.to = *address;
      break;
    case header_reply_to:
      if (!continuation)
        if (auto address = extract_address(line, false)) record.to = *address;
      break;
    case header_to:
    case header_cc:
    case header_apparently_to: add_addresses(line, continuation, cc); break;
    case header_date:
      if (!continuation) answered.date = line.substr(6);
      break;
    case header_message_id:
      if (!continuation) answered.message_id = line.substr(12);
      break;
    case header_subject:
      if (!continuation) answered.subject = reply_subject(line);
      break;
    default: break;
  }
}

std::string in_reply_to_text(const Answered& answered) {
  if (answered.date.empty() && answered.message_id.empty()) return {};
  std::string text = "In-Reply-To: your message ";
  if (!answered.date.empty()) text += strprintf("of %s.\n", answered.date.c_str());
  if (!answered.date.empty() && !answered.message_id.empty()) text += std::string(13, ' ');
  if (!answered.message_id.empty()) text += strprintf("%s\n", answered.message_id.c_str());
  return text.substr(0, reply_text_limit);
}

}  // namespace

int reply_setup(Args argv, mbox_session& record, RecipientList& cc, std::string& reply_text) {
  record.to.clear();
  record.from.clear();
  record.bulletin_id.clear();
  record.typed_to.clear();
  const std::optional<int> n = message_to_answer(argv, record);
  if (!n) return -1;
  record.current_message = static_cast<uint16_t>(*n);
  Answered answered;
  int kind = -1;
  for (const std::string& raw : header_lines(record, *n)) {
    const std::string line(strip_newline(raw).substr(0, header_line_limit));
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) kind = mail_header_kind(line);
    take_header_line(record, kind, continuation, line, cc, answered);
  }
  reply_text = in_reply_to_text(answered);
  record.line = answered.subject;
  return 0;
}

}  // namespace mirt
