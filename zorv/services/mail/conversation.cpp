/*
 * Speaks the client's side of SMTP and records in the job what the server says about each
 * recipient. A command is sent and put in a list of pending ones; its reply is read at once or, in
 * batch mode, together with the others after DATA. Replies are matched to commands purely by
 * order, so each command sent through `ask` must have its one reply read in turn. Permanent
 * refusals also go into a transcript, which the caller takes away after each job.
 */
#include "zorv/services/mail/conversation.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/dotted_text.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

// The first digit of a reply decides: 250 is done, 354 means go on, 450 is a temporary failure and
// 550 a permanent one.
constexpr int first_positive_code = 200;
constexpr int first_intermediate_code = 300;
constexpr int first_temporary_code = 400;
constexpr int first_permanent_code = 500;

/// A server could go on refusing for ever.
constexpr size_t most_refusal_lines = 100;

// "250-text" has more lines to follow, "250 text" is the last.
bool is_continued(std::string_view reply) { return reply.size() > 3 && reply[3] == '-'; }

}  // namespace

SmtpConversation::SmtpConversation(int socket, std::string host)
    : socket_(socket), host_(std::move(host)), batch_(smtp_settings.batch) {}

bool SmtpConversation::read_greeting() { return is_good(smtp_get_reply("")); }

void SmtpConversation::offer_compression() {
  const LzwTerms offered = offer_lzw(socket_);
  smtp_trace(SmtpTrace::dialogue, "smtp sent: XLZW %d %d\n", offered.bits, offered.mode);
  auto reply = read_reply_line();
  while (reply && is_continued(*reply)) reply = read_reply_line();
  if (!reply) return;

  std::string_view answer = *reply;
  // `next_word` takes the code off, so that `answer` holds only the terms the server agrees to.
  const int code = parse_decimal(next_word(answer));
  // Without a 2xx reply the conversation goes on uncompressed, and `batch_` stays as it was set.
  if (code < first_positive_code || code >= first_intermediate_code) return;
  start_lzw(socket_, agreed_lzw_terms(offered, answer));
  batch_ = true;
}

bool SmtpConversation::say_hello(smtp_job& first) {
  return ask(first, {Pending::Kind::envelope, "HELO " + station.hostname});
}

bool SmtpConversation::send_job(smtp_job& job, pc::File& message) {
  if (!ask(job, {Pending::Kind::envelope, "MAIL FROM:<" + job.sender + ">"})) return false;
  for (size_t i = 0; i < job.recipients.size(); ++i)
    if (!ask(job, {Pending::Kind::recipient, "RCPT TO:<" + job.recipients[i].address + ">", i})) return false;
  // In batch mode the fates are not known yet, since no reply has been read. Otherwise there is
  // nobody to send the message to.
  if (!batch_ && !job.any(Fate::accepted)) return false;
  // Outside batch mode nothing is pending any more, and `collect_replies` returns true at once.
  if (!ask(job, {Pending::Kind::data, "DATA"}) || !collect_replies(job)) return false;
  if (!job.any(Fate::accepted)) {
    // A server may say yes to a batched DATA although it took no recipient. The lone dot ends that
    // message with nothing in it.
    send_command(".");
    return false;
  }

  if (!smtp_send_body(message)) return false;
  // The writer has already sent the end mark; "." is given here only to be quoted in the
  // transcript. After a temporary failure the recipients stay accepted, and `conclude_job` makes
  // them wait again.
  const Reply reply = smtp_get_reply(".");
  if (reply == Reply::done) job.change(Fate::accepted, Fate::delivered);
  if (reply == Reply::permanent) job.change(Fate::accepted, Fate::rejected);
  return reply != Reply::missing;
}

void SmtpConversation::quit() {
  send_command("QUIT");
  // The reply to QUIT is not read, so the flush is the last thing done with the socket here.
  sock_flush(socket_);
}

std::vector<std::string> SmtpConversation::take_transcript() { return std::exchange(transcript_, {}); }

void SmtpConversation::send_command(const std::string& command) {
  smtp_trace(SmtpTrace::dialogue, "smtp sent: %s\n", command.c_str());
  sock_put_string(socket_, command + '\n');
}

/// A message that cannot be read to its end gets no end mark, so the server drops it.
bool SmtpConversation::smtp_send_body(pc::File& message) {
  MessageReader reader(message);
  DottedTextWriter writer(socket_);
  while (const auto line = reader.next())
    if (!writer.write(line->text)) return false;
  return reader.complete() && writer.finish();
}

std::optional<std::string> SmtpConversation::read_reply_line() {
  auto line = read_text_line(socket_, longest_smtp_line, smtp_settings.t4);
  if (line) smtp_trace(SmtpTrace::dialogue, "smtpcli recv: %s\n", line->c_str());
  return line;
}

SmtpConversation::Reply SmtpConversation::smtp_get_reply(const std::string& command) {
  std::vector<std::string> refusal;
  while (const auto line = read_reply_line()) {
    const int code = parse_decimal(*line);
    // Past the limit the lines are still read but no longer stored, which bounds the memory used.
    if (code >= first_permanent_code && refusal.size() < most_refusal_lines) refusal.push_back(*line);
    if (is_continued(*line) || code < first_positive_code) continue;
    if (code < first_intermediate_code) return Reply::done;
    if (code < first_temporary_code) return Reply::go_on;
    if (code < first_permanent_code) return Reply::temporary;
    record_refusal(command, refusal);
    return Reply::permanent;
  }
  return Reply::missing;
}

void SmtpConversation::record_refusal(const std::string& command, const std::vector<std::string>& reply) {
  // Taking the transcript empties it, so the heading is written again for the next job that has a
  // refusal.
  if (transcript_.empty()) transcript_.push_back("While talking to " + host_ + ":");
  transcript_.push_back(">>> " + command);
  for (const std::string& line : reply) transcript_.push_back("<<< " + line);
}

/// In batch mode the reply is left for `collect_replies`.
bool SmtpConversation::ask(smtp_job& job, Pending pending) {
  send_command(pending.command);
  // The command is moved away here, so it must have been sent before.
  pending_.push_back(std::move(pending));
  return batch_ || collect_replies(job);
}

bool SmtpConversation::collect_replies(smtp_job& job) {
  // The list is emptied first: after a failure the replies still due are given up, and none is
  // taken for that of a later command.
  for (const Pending& pending : std::exchange(pending_, {}))
    if (!take_reply(job, pending)) return false;
  return true;
}

bool SmtpConversation::take_reply(smtp_job& job, const Pending& pending) {
  // Remembered so that the lines of this reply can be taken back.
  const size_t lines_before = transcript_.size();
  const Reply reply = smtp_get_reply(pending.command);
  switch (pending.kind) {
    case Pending::Kind::envelope:
      if (reply == Reply::permanent) job.change(Fate::waiting, Fate::rejected);
      break;
    case Pending::Kind::recipient:
      if (is_good(reply)) job.recipients[pending.recipient].fate = Fate::accepted;
      if (reply == Reply::permanent) job.recipients[pending.recipient].fate = Fate::rejected;
      // A refused recipient does not stop the others: after 250 and 550 one is accepted, one is
      // rejected, and the message is still sent. Only a lost reply ends it.
      return reply != Reply::missing;
    case Pending::Kind::data:
      // A DATA that is refused because its recipients were put off says nothing against the message.
      if (!job.any(Fate::accepted) && job.any(Fate::waiting)) transcript_.resize(lines_before);
      if (reply == Reply::permanent) job.change(Fate::accepted, Fate::rejected);
      break;
  }
  return is_good(reply);
}

}  // namespace zorv
