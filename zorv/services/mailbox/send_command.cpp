/*
 * Carries out one send command, from the typed address to a message in the mail queue. A
 * Submission checks and asks in a fixed order: arguments, rights and bulletin ID first, then
 * recipient, copies, subject and text, and a step that fails ends the command before anything is
 * queued. The same steps serve two kinds of sender: a BBS gets short fixed answers, while a user
 * gets prompts, a signature and a chance to abort. Headers and text collect in one temporary file,
 * which is queued at the end together with the draft.
 */
#include <algorithm>

#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/forwarder.h"
#include "zorv/services/mailbox/draft.h"
#include "zorv/services/mailbox/message_access.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/store/area.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

constexpr uint32_t queue_delay_ms = 5000;
constexpr std::string_view message_types = " BPTCFR";
constexpr const char* bad_address_text = "Bad user or hostname,  please mail 'sysop' for help\n";

/// Whether mail for the address is the station's own business, and so no third-party traffic.
bool local_recipient_check(std::string_view address) {
  // Any of these characters makes the address count as third-party traffic, even when the host it
  // names is this station.
  if (address.find_first_of("@%!") != std::string_view::npos) return false;
  const std::string_view host = station.hostname;
  // With the hostname gw.example.org the name compared is "gw"; a hostname without a dot is
  // compared whole, as substr then gets npos.
  return equal_nocase(address, host.substr(0, host.find('.'))) || equal_nocase(address, "sysop") ||
         is_public_area(address);
}

/// Brings the next queue run forward, but not to now, so that one run can take a BBS's whole batch.
void kick_mail_queue() {
  // With 60000 ms left the run is moved to 5000 ms from now. A second message two seconds later
  // finds 3000 ms left and changes nothing, so a steady stream of messages can't keep pushing the
  // run back. A timer with nothing left is started too.
  timer_record& timer = smtp_queue_timer();
  const uint32_t left = timer_read_ms(timer);
  if (left > 0 && left <= queue_delay_ms) return;
  const uint32_t interval = timer.duration;
  timer_start_ms(timer, queue_delay_ms);
  // The start was given the short delay, so the regular interval is put back into the record.
  timer.duration = interval;
}

/// The dialogue of one send command. A step that returns false has told the sender why, if they are
/// still there.
class Submission {
 public:
  // The three modes are fixed here for the whole command. The letters R and F have their special
  // meaning for users only; from a BBS they are plain message types, with a typed address and a
  // text that is read from the connection.
  explicit Submission(mbox_session& session)
      : session_(session),
        bbs_(session.flags.bbs),
        replying_(!bbs_ && session.option == 'R'),
        passing_on_(!bbs_ && session.option == 'F') {}

  // The result is 0 even when a step refuses or the user aborts, so that the session goes on with
  // the next prompt; only fail() can end it, and only for a BBS.
  int run(Args argv) {
    if (!prepare(argv) || !check_recipient() || !collect_copies()) return 0;
    work_ = temp_file_open();
    if (!work_) return fail("Can't create temp file for mail\n");
    if (!read_subject()) return 0;

    write_message_headers(work_, session_, draft_);
    // The blank line ends the headers; what is written from here on is the body.
    work_.put('\n');
    session_.state = MailboxState::sending_text;
    if (!(passing_on_ ? copy_message_for_forward() : read_text())) return 0;
    if (!bbs_) append_signature(work_, session_, draft_);

    const bool queued = queue_draft(work_, session_, draft_);
    kick_mail_queue();
    if (!queued) return fail("Couldn't queue msg!\n");
    ++(bbs_ ? mbox_counters.received : mbox_counters.sent);
    // A BBS is told nothing here, because the prompt that follows is its receipt.
    if (!bbs_) out_printf("Msg queued\n");
    return 0;
  }

 private:
  bool refuse(const char* to_bbs, const char* to_user) const {
    out_put_string(bbs_ ? to_bbs : to_user);
    return false;
  }

  /// A BBS would take the next prompt for a receipt, so it is cut off.
  int fail(const char* to_user) const {
    if (bbs_) return mbox_result::leave;
    out_put_string(to_user);
    return 0;
  }

  static bool abandon() {
    out_printf("Msg aborted\n");
    return false;
  }

  // Does all the checks that need no further input, so that a command that can't succeed is
  // refused before the sender types a subject or text. A reply has no typed address, so its draft
  // is still empty until prepare_reply fills it.
  bool prepare(Args argv) {
    if (!replying_) {
      const auto typed = parse_send_arguments(argv.subspan(1));
      if (!typed) {
        return refuse("NO - syntax error\n",
                      "S command syntax error - format is:\n"
                      "S[C|F] name [@ host] [< from_addr] [$bulletin_id]\nSR [number]\n");
      }
      draft_ = *typed;
    }
    if (message_types.find(session_.option) == std::string_view::npos) {
      return refuse("NO - syntax error\n", "S command syntax error.\n");
    }
    if (!may_send_to(draft_.recipient) || !check_bid()) return false;
    if (replying_ && !prepare_reply(argv)) return false;
    // Set after prepare_reply, which replaces the whole draft and would overwrite the type.
    draft_.type = session_.option;
    return !passing_on_ || open_current_message();
  }

  bool may_send_to(std::string_view address) const {
    if (!session_.has(privilege::no_send)) return true;
    // Replies are excluded because at this point their recipient isn't known yet. A user without
    // the right to send can therefore write to sysop, but not reply to anyone.
    if (equal_nocase(address, "sysop") && session_.option != 'R') return true;
    return refuse("NO - permission denied\n", "Sorry, only mail to 'sysop' allowed!\n");
  }

  bool check_bid() const {
    // Only a BBS must give an ID, and only for a bulletin; a user's bulletin without one passes.
    if (bbs_ && session_.option == 'B' && draft_.bid.empty() && !mailbox_settings.nobid) {
      out_printf("NO - No BID!\n");
      log_event(session_.socket, "MBOX %s: SB without BID - %s", session_.name.c_str(),
                draft_.recipient.c_str());
      return false;
    }
    if (session_.option == 'R' || draft_.bid.empty() || !bid_known(draft_.bid)) return true;
    // The prefix makes it a refusal that a BBS understands; a user sees only "Already have" and
    // the ID.
    if (bbs_) out_printf("NO - ");
    out_printf("Already have %s\n", draft_.bid.c_str());
    return false;
  }

  bool prepare_reply(Args argv) {
    // A number after the command picks the message, otherwise it is the current one.
    const auto reply =
        reply_setup(session_, argv.size() > 1 ? parse_decimal(argv[1]) : session_.area.current);
    if (!reply) {
      out_printf("Can not reply\n");
      return false;
    }
    draft_ = *reply;
    return true;
  }

  /// The text is opened now, since the area may be rewritten while the user types the subject.
  bool open_current_message() {
    if (!check_readable(session_)) return false;
    CurrentArea& area = session_.area;
    if (!may_see(session_, area.message(area.current))) {
      deny_permission();
      return false;
    }
    area_text_ = open_area_text(area.name);
    return true;
  }

  /// A BBS gets no "NO - " here, so that it keeps the message.
  bool check_third_party(std::string_view address) const {
    const bool allowed =
        (station.third_party || session_.is_sysop()) && !session_.has(privilege::no_third_party);
    if (allowed || local_recipient_check(address)) return true;
    out_printf("Third Party mail is not permitted.\n");
    return false;
  }

  // The address is rewritten first, since the later checks must judge where the mail will really
  // go. The form the sender typed is kept in typed_recipient, and only if the rewriting changed
  // something.
  bool check_recipient() {
    if (const auto address = rewrite_address(draft_.recipient); address && *address != draft_.recipient) {
      draft_.typed_recipient = std::exchange(draft_.recipient, *address);
    }
    if (draft_.recipient == refused_address) return refuse("NO - refused\n", bad_address_text);
    if (!check_third_party(draft_.recipient)) return false;
    if (!bbs_ && session_.is_sysop() && (replying_ || !draft_.typed_recipient.empty())) {
      out_printf("To: %s\n", draft_.recipient.c_str());
    }
    return classify_address(draft_.recipient) != AddressClass::refused ||
           refuse("NO - bad address\n", bad_address_text);
  }

  // Turns a user's type C into P once the copies are asked for. Each copy must pass the same right
  // and third-party checks as a main recipient, and a single refused one stops the whole message.
  bool collect_copies() {
    if (!bbs_ && draft_.type == 'C') {
      draft_.type = 'P';
      out_printf("Cc: ");
      if (!read_line()) return false;
      if (line_aborts_text(session_)) return abandon();
      draft_.cc = split_words(session_.line, ", \t");
    }
    for (const std::string& address : draft_.cc) {
      if (!may_send_to(address) || !check_third_party(rewrite_address(address).value_or(address)))
        return false;
    }
    if (replying_) out_put_string(format_cc_header(draft_));
    return true;
  }

  bool read_subject() {
    session_.state = MailboxState::sending_subject;
    if (replying_) {
      out_printf("Subject: %s\n", draft_.subject.c_str());
      return true;
    }
    // For a BBS this is the go-ahead: it has passed the checks and may send the subject and then
    // the text.
    out_put_string(bbs_ ? "OK\n" : "Subject:\n");
    if (!read_line()) return false;
    draft_.subject = session_.line;
    return true;
  }

  /// Reads into the session's line; false when the connection is lost.
  bool read_line() { return mbox_getline(session_) != LineInput::ended; }

  bool read_text() {
    if (!bbs_) out_printf("Enter message.  %s", end_of_text_help);
    for (bool ended = false; !ended;) {
      // The loop can end in three ways: a line that line_ends_text accepts, a control-Z at the end
      // of a line, or a lost connection, which drops the message.
      if (!read_line()) return false;
      if (line_ends_text(session_)) break;
      // Asked for users only, so a line that looks like an abort is ordinary text when a BBS sends
      // it.
      if (!bbs_ && line_aborts_text(session_)) return abandon();
      if (line_is_empty_rest(session_)) continue;
      std::string_view line = session_.line;
      // Text before the control-Z still belongs to the message: "73" followed by control-Z writes
      // the line "73" and then stops.
      ended = line.ends_with(control_z);
      if (ended) line.remove_suffix(1);
      work_.write(line);
      work_.put('\n');
    }
    return bbs_ || !mailbox_settings.sendquery || confirm(session_, "Send(N=no)?", "Send(N=no)?") ||
           abandon();
  }

  bool copy_message_for_forward() {
    // The offset and size refer to the area's text, which open_current_message opened before the
    // subject was asked for.
    const message_list_entry entry = session_.area.message(session_.area.current);
    MessageReader original(area_text_, entry.offset, entry.size);
    work_.write("----- Forwarded message -----\n\n");
    while (const auto line = original.next()) {
      const bool in_header = line->section == Section::separator || line->section == Section::header;
      // Separator and header lines are kept only if they are of a brief type; everything after the
      // header is copied whole.
      if (!in_header || is_brief_header(line->type)) work_.write(line->text);
    }
    work_.write("----- End of forwarded message -----\n");
    // A message that was read only in part, or a failed write, must not be queued as if it were
    // the whole.
    if (original.complete() && !work_.failed()) return true;
    out_printf("Error writing mail file\n");
    return false;
  }

  mbox_session& session_;
  const bool bbs_;
  const bool replying_;
  const bool passing_on_;  ///< the text is a copy of the current message
  // Filled by prepare, then changed by the recipient, copies and subject steps; the headers are
  // written from it, so it must be complete by then.
  Draft draft_;
  pc::File work_;
  // Opened only when passing_on_ is set.
  pc::File area_text_;
};

}  // namespace

// Each command gets a Submission of its own, so nothing of an abandoned draft reaches the next
// one.
int mbox_send_command(Args argv, mbox_session* session) { return Submission(*session).run(argv); }

}  // namespace zorv
