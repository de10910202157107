// The send command: the checks of a message before its text, the header that the mailbox writes, the
// text itself and the queueing of the message as SMTP jobs.

#include <optional>

#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/entry/entry.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/services/users/users.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t piece_size = 255;
constexpr size_t line_size = 128;
constexpr char ctrl_a = 1;

/// What the command's handler gives when a peer's session must end rather than see a prompt.
constexpr int end_session = -2;

constexpr const char* syntax_help =
    "Syntax error:\n S[F] name [@ host] [< from_addr] [$bulletin_id]\n SR [number]\n";
constexpr const char* peer_refusal = "*** NO\n";

/// Who sends and what: a peer that sent a system identifier gets the short answers, and only a user
/// answers (SR) or passes on (SF) a message of the area.
struct Sending {
  bool peer;
  char type;
  bool reply;
  bool passing_on;
};

Sending sending_of(const mbox_session& record) {
  const bool peer = record.sid_flags & sid_mailbox;
  const char type = record.type_letter;
  return {peer, type, type == 'R' && !peer, type == 'F' && !peer};
}

void refuse(const Sending& s, const char* user_text) { out_put_string(s.peer ? peer_refusal : user_text); }

/// The addresses of a "Cc: " line after its name, a new line begun before one that would pass column 77.
std::string cc_text(const RecipientList& cc) {
  constexpr size_t last_column = 77;
  constexpr std::string_view indent = "\n    ";
  std::string text;
  size_t column = 4;
  for (const Owned<recipient_node>& node : cc) {
    if (node != cc.front()) {
      text += ", ";
      column += 2;
      if (column + node->address.size() > last_column) {
        text += indent;
        column = indent.size() - 1;
      }
    }
    text += node->address;
    column += node->address.size();
  }
  return text;
}

/// The recipient line, the bulletin id and the message to pass on: false after the reason.
bool command_accepted(Args argv, mbox_session& r, const Sending& s) {
  // A guest reads no area but a public one, so it may neither answer nor pass on the messages of another.
  if ((s.type == 'R' || s.type == 'F') && r.guest != guest_none && !is_public_area(r.area)) {
    refuse(s, "Permission denied\n");
    return false;
  }
  if (!s.reply && mbox_recipients_parse(argv, r) != 0) {
    refuse(s, syntax_help);
    return false;
  }
  if (s.type != 'R' && !r.bulletin_id.empty() && bid_known(r.bulletin_id)) {
    out_printf("%sAlready have %s\n", s.peer ? "NO - " : "", r.bulletin_id.c_str());
    return false;
  }
  if (s.passing_on && (!r.area_copy || r.current_message < 1 || r.current_message > r.message_count)) {
    out_put_string("No messages\n");
    return false;
  }
  return true;
}

/// Rewrites the recipient by the sysop's rules and checks it and the Cc list: false after the reason.
bool recipients_accepted(mbox_session& r, const Sending& s, const RecipientList& cc) {
  const bool may_send_anywhere = mbox_third_party || (r.permissions & permit_sysop);
  for (const Owned<recipient_node>& node : cc) {
    if (!may_send_anywhere && !mbox_local_address(node->address)) {
      refuse(s, "Permission denied\n");
      return false;
    }
  }
  if (auto rewritten = rewrite_address(r.to); rewritten && *rewritten != r.to) {
    r.typed_to = r.to;
    r.to = *rewritten;
  }
  if (!may_send_anywhere && !mbox_local_recipient(r)) {
    refuse(s, "Permission denied\n");
    return false;
  }
  if (!s.peer && (!r.typed_to.empty() || s.type == 'R')) out_printf("To: %s\n", r.to.c_str());
  if (std::string checked = r.to; !mail_address_check(checked)) {
    out_put_string(s.peer ? "NO\n" : "Bad user or host name\n");
    return false;
  }
  if (!cc.empty()) out_printf("Cc: %s\n", cc_text(cc).c_str());
  return true;
}

/// The subject into the record's line: whether it went past its limit, or none when the connection
/// was lost. A reply's subject is made already.
std::optional<bool> take_subject(mbox_session& r, const Sending& s) {
  if (s.reply) {
    out_printf(" Subject: %s\n", r.line.c_str());
    return false;
  }
  out_put_string(s.peer ? "OK\n" : " Subject: ");
  bool cut = false;
  if (mbox_getline(r.socket, &r.line, line_size, -1, &cut) == -1) return std::nullopt;
  return cut;
}

enum class TextEnd { ended, aborted, lost };

/// The message's text into the file, up to its end mark. A user's text also ends at "***end" and ".",
/// and Ctrl-A drops it; a peer's only at Ctrl-Z or "/ex", since a stored message may hold the others as
/// text. Only a true line start can end the text. With `after_cut_line`, the rest of a subject that went
/// past its limit is dropped. A failed write shows in the file.
TextEnd read_text(mbox_session& record, pc::File& file, bool after_cut_line) {
  const bool peer = record.sid_flags & sid_mailbox;
  TextPieces pieces;
  std::string line;
  for (;;) {
    bool cut = false;
    bool rest = false;
    if (mbox_getline(record.socket, &line, line_size, -1, &cut, &rest) == -1) {
      pieces.finish(file);
      return TextEnd::lost;
    }
    if (after_cut_line && rest) continue;
    after_cut_line = false;
    if (!rest) {
      const bool marked = !line.empty() && line[0] == ctrl_z;
      if (marked || equal_nocase(line, "/ex") || (!peer && (equal_nocase(line, "***end") || line == "."))) {
        pieces.finish(file);
        return TextEnd::ended;
      }
      if (!peer && !line.empty() && line[0] == ctrl_a) return TextEnd::aborted;
    }
    pieces.write(file, line, cut, rest);
  }
}

/// SF: the current message of the area, its header as stored, between two marks. False when it could
/// not be copied (the message file is dropped then).
bool pass_on_message(mbox_session& r) {
  pc::File& file = r.message_file;
  file.write("----- Forwarded message -----\n\n");
  if (area_copy_message(r, r.current_message, file, false) != 0) {
    r.message_file = {};
    return false;
  }
  file.write("----- End of forwarded message -----\n");
  return true;
}

/// What became of the text: kept to be queued, dropped, or lost with a peer's connection.
enum class Entered { kept, dropped, peer_lost };

Entered enter_text(mbox_session& r, const Sending& s, bool subject_cut) {
  if (s.passing_on) return pass_on_message(r) ? Entered::kept : Entered::dropped;
  if (!s.peer) out_printf("Enter message. %s", "Terminate with /EX or ^Z in first column (^A aborts)\n");
  switch (read_text(r, r.message_file, subject_cut)) {
    case TextEnd::aborted:
      r.message_file = {};
      out_put_string("*** aborted\n");
      return Entered::dropped;
    case TextEnd::lost:
      // A peer sends the whole message again on its next call; a part of it would be refused then.
      if (!s.peer) return Entered::kept;
      r.message_file = {};
      return Entered::peer_lost;
    case TextEnd::ended:
      if (!s.peer) out_put_string("Message saved\n");
      return Entered::kept;
  }
  return Entered::kept;
}

/// The sender's signature file, when its name stays inside the signature directory.
void append_signature(const mbox_session& record, pc::File& file) {
  const std::string& name = record.from.empty() ? record.name : record.from;
  if (name.empty() || name[0] == '.' || name.find_first_of("/\\:") != name.npos) return;
  pc::File signature =
      pc::open(strprintf("%s/%s.sig", node_path(NodePath::signatur).c_str(), name.c_str()), "r");
  if (!signature) return;
  bool line_start = true;
  while (auto piece = signature.read_line(piece_size)) {
    file.write(*piece);
    line_start = piece->ends_with('\n');
  }
  if (!line_start) file.put('\n');
}

/// The host that the message is for: after the recipient's last '@', else the node, for which a
/// rewritten recipient is the address as typed again.
std::string destination_of(mbox_session& r) {
  if (const size_t at = r.to.rfind('@'); at != r.to.npos) return r.to.substr(at + 1);
  if (!r.typed_to.empty()) r.to = r.typed_to;
  return host_text();
}

std::string envelope_sender(const mbox_session& r) {
  const std::string host = host_text();
  return !r.from.empty() ? strprintf("%s%%%s.bbs@%s", r.from.c_str(), r.name.c_str(), host.c_str())
                         : strprintf("%s@%s", r.name.c_str(), host.c_str());
}

/// Queues the written message: the Cc list as a job of the node's own when the message leaves it, then
/// the recipient. False when the text could not be written or a job not queued.
bool queue_message(mbox_session& r, RecipientList& cc, bool written) {
  pc::File& file = r.message_file;
  const std::string host = host_text();
  const std::string destination = destination_of(r);
  const std::string sender = envelope_sender(r);
  if (!written) return false;
  if (!cc.empty() && !equal_nocase(destination, host)) {
    file.seek(0);
    if (queue_smtp_job(file, host, cc, sender) != QueueResult::queued) return false;
    cc.clear();
  }
  if (!add_recipient(cc, r.to, RecipientKind::done)) return false;
  file.seek(0);
  return queue_smtp_job(file, destination, cc, sender) == QueueResult::queued;
}

void record_bulletin_id(const mbox_session& r) {
  if (r.bulletin_id.empty()) return;
  if (pc::File history = open_file_logged(node_path(NodePath::history), "a", 0, false)) {
    history.printf("%s\n", r.bulletin_id.c_str());
    history.close();
  }
}

/// The end of a text that was entered: the signature, the queueing and the answer.
int send_entered(mbox_session& r, const Sending& s, RecipientList& cc) {
  pc::File& file = r.message_file;
  if (!s.peer) append_signature(r, file);
  const bool written = !file.failed() && file.flush();
  const bool queued = queue_message(r, cc, written);
  r.message_file = {};
  if (!queued) {
    if (s.peer) {
      out_put_string(peer_refusal);
      return end_session;
    }
    out_printf("%sCouldn't queue message for delivery\n", "");
    return 0;
  }
  record_bulletin_id(r);
  if (s.peer) smtp_daemon(0);
  return 0;
}

}  // namespace

int mbox_header_write(mbox_session& record, const RecipientList& cc, const std::string& reply_text) {
  pc::File file = open_temp_file_logged(0, false);
  if (!file) return -1;
  const std::string host = host_text();
  const char* name = record.name.c_str();
  const std::string date = format_mail_date(pc::now());
  file.write("Received: ");
  if (!record.from.empty()) file.printf("from %s.bbs ", name);
  file.printf("by %s (%s)\n\tid AA%ld; %s", host.c_str(), release::version_text,
              static_cast<long>(next_message_number()), date.c_str());
  file.printf("%s%s", "Date: ", date.c_str());
  file.write("Message-Id: ");
  if (!record.bulletin_id.empty()) {
    file.printf("<%s@%s.bbs>\n", record.bulletin_id.c_str(), name);
  } else {
    file.printf("<%ld@%s>\n", static_cast<long>(next_message_number()), host.c_str());
  }
  file.write("From: ");
  if (!record.from.empty()) {
    file.printf("%s%%%s.bbs@%s\n", record.from.c_str(), name, host.c_str());
  } else {
    file.printf("%s@%s\n", name, host.c_str());
  }
  file.printf("%s%s\n", "To: ", record.typed_to.empty() ? record.to.c_str() : record.typed_to.c_str());
  if (!cc.empty()) file.printf("Cc: %s\n", cc_text(cc).c_str());
  file.printf("%s%s\n", "Subject: ", record.line.c_str());
  const char type = record.type_letter;
  if (type != ' ' && ((type != 'R' && type != 'F') || (record.sid_flags & sid_mailbox)))
    file.printf("%s%c\n", "X-BBS-Msg-Type: ", type);
  file.write(reply_text);
  file.put('\n');
  if (!file.flush()) return -1;
  record.message_file = std::move(file);
  return 0;
}

int mbox_send_command(Args argv, mbox_session* record) {
  mbox_session& r = *record;
  if (r.guest == guest_bbs) return 0;
  const Sending s = sending_of(r);
  if (!command_accepted(argv, r, s)) return 0;
  RecipientList cc;
  std::string reply_text;
  if (s.reply && reply_setup(argv, r, cc, reply_text) != 0) return 0;
  if (!recipients_accepted(r, s, cc)) return 0;
  r.state = mbox_state::subj;
  const std::optional<bool> subject_cut = take_subject(r, s);
  if (!subject_cut) return s.peer ? end_session : 0;
  if (mbox_header_write(r, cc, reply_text) != 0) {
    refuse(s, "Can't create mailfile\n");
    return s.peer ? end_session : 0;
  }
  r.state = mbox_state::data;
  switch (enter_text(r, s, *subject_cut)) {
    case Entered::dropped: return 0;
    case Entered::peer_lost: return end_session;
    case Entered::kept: break;
  }
  return send_entered(r, s, cc);
}

}  // namespace mirt
