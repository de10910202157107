// The decisions of message entry: the recipient line, the bulletin id history and address rewriting.

#include "mirt/services/entry/entry.h"

#include <array>

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/text/wildcard.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/services/users/users.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t piece_size = 255;
constexpr size_t result_size = 128;
constexpr std::string_view operators = "@<$";
constexpr size_t line_size = 128;
constexpr char ctrl_a = 1;
constexpr char ctrl_z = 26;

std::string host_text() { return host_name ? *host_name : std::string(); }

bool has_control(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

/// One rule applied to the address, when it matches: the result and whether the rule asks for a
/// second pass.
struct Rewritten {
  std::string address;
  bool again = false;
};

std::optional<Rewritten> apply_rules(std::string_view address) {
  pc::File file = pc::open(node_path(NodePath::rewrite), "r");
  if (!file) return std::nullopt;
  bool line_start = true;
  while (auto piece = file.read_line(piece_size)) {
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (!start || piece->empty() || (*piece)[0] == '#') continue;
    std::string_view line = strip_newline(*piece);
    const size_t pattern_end = line.find_first_of(" \t");
    if (pattern_end == line.npos) continue;
    const std::string_view pattern = line.substr(0, pattern_end);
    std::array<std::string, 9> captures;
    if (!wildcard_match(address, pattern, captures)) continue;
    std::string_view rest = skip_white(line.substr(pattern_end));
    const size_t replacement_end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view replacement = rest.substr(0, replacement_end);
    std::string result;
    for (size_t i = 0; i < replacement.size(); ++i) {
      if (replacement[i] != '$') {
        result += replacement[i];
        continue;
      }
      if (++i == replacement.size()) break;
      const char c = replacement[i];
      if (c >= '1' && c <= '9') {
        result += captures[c - '1'];
      } else if (c == 'h' || c == 'H') {
        result += host_text();
      } else if (c == '$') {
        result += '$';
      }
    }
    result.resize(std::min(result.size(), result_size - 1));
    const std::string_view flags = rest.substr(replacement_end);
    return Rewritten{result, flags.find_first_of("rR") != flags.npos};
  }
  return std::nullopt;
}

bool is_local_address(std::string_view to) {
  if (to.find_first_of("@%!") != to.npos) return false;
  if (equal_nocase(to, mbox_node_name()) || equal_nocase(to, "sysop")) return true;
  return is_public_area(to);
}

/// The addresses of a "Cc: " line after its name, a new line begun before one that would pass column 77.
std::string cc_text(const recipient_node* cc) {
  constexpr size_t last_column = 77;
  constexpr std::string_view indent = "\n    ";
  std::string text;
  size_t column = 4;
  for (const recipient_node* node = cc; node; node = node->next) {
    if (node != cc) {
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

}  // namespace

int mbox_recipients_parse(Args argv, mbox_session& record) {
  record.to.clear();
  record.from.clear();
  record.bulletin_id.clear();
  record.typed_to.clear();
  if (argv.size() < 2) return -1;
  // The words as one stream, each word's end a separator. Each field ends at the operators that may
  // follow it; an '@' in a sender belongs to it, and an id runs to the end of its word.
  enum Field { name, host, from, id, none };
  constexpr std::array<std::string_view, 4> ends{"@<$", "<$", "$", ""};
  constexpr std::array<std::string_view, 4> wrong{"", "@", "<", ""};
  std::array<std::string, 4> values;
  int last = -1;         // the last field begun
  Field reading = none;  // the field whose value is being read
  for (size_t w = 1; w < argv.size(); ++w) {
    for (const char c : argv[w]) {
      if (reading != none && wrong[reading].find(c) != std::string_view::npos) return -1;
      const bool is_operator = operators.find(c) != operators.npos;
      if (is_operator && (reading == none || ends[reading].find(c) != std::string_view::npos)) {
        if (last < 0 || (reading != none && values[reading].empty())) return -1;
        const Field next = c == '@' ? host : c == '<' ? from : id;
        if (next <= last) return -1;
        last = next;
        reading = next;
        continue;
      }
      if (reading == none) {
        if (last >= 0) return -1;  // a second name
        reading = name;
        last = name;
      }
      values[reading] += c;
    }
    if (reading != none && !values[reading].empty()) reading = none;
  }
  if (last < 0 || reading != none) return -1;
  for (const std::string& value : values)
    if (has_control(value)) return -1;
  record.to = values[name];
  if (!values[host].empty()) record.to += "@" + values[host];
  record.from = values[from];
  record.bulletin_id = values[id];
  return 0;
}

bool bid_known(std::string_view bulletin_id) {
  if (const size_t underscore = bulletin_id.find('_');
      underscore != bulletin_id.npos && underscore + 1 < bulletin_id.size()) {
    const std::string_view own = bulletin_id.substr(underscore + 1);
    const std::string host = host_text();
    if (own.size() <= host.size() && equal_nocase(own, std::string_view(host).substr(0, own.size())))
      return true;
  }
  pc::File file = pc::open(node_path(NodePath::history), "r");
  if (!file) return false;
  bool line_start = true;
  while (auto piece = file.read_line(piece_size)) {
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (start && line_start && equal_nocase(strip_newline(*piece), bulletin_id)) return true;
  }
  return false;
}

std::optional<std::string> rewrite_address(std::string_view address) {
  auto first = apply_rules(address);
  if (!first) return std::nullopt;
  if (first->again) {
    if (auto second = apply_rules(first->address)) return second->address;
  }
  return first->address;
}

bool mbox_local_recipient(const mbox_session& record) { return is_local_address(record.to); }

int mbox_header_write(mbox_session& record, const recipient_node* cc, const std::string& reply_text) {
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
  if (cc) file.printf("Cc: %s\n", cc_text(cc).c_str());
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
  const bool peer = r.sid_flags & sid_mailbox;
  const char type = r.type_letter;
  const bool reply = type == 'R' && !peer;
  const bool passing_on = type == 'F' && !peer;
  // A guest reads no area but a public one, so it may neither answer nor pass on the messages of another.
  if ((type == 'R' || type == 'F') && r.guest != guest_none && !is_public_area(r.area)) {
    out_put_string(peer ? "*** NO\n" : "Permission denied\n");
    return 0;
  }
  if (!reply && mbox_recipients_parse(argv, r) != 0) {
    out_put_string(peer ? "*** NO\n"
                        : "Syntax error:\n S[F] name [@ host] [< from_addr] [$bulletin_id]\n SR [number]\n");
    return 0;
  }
  if (type != 'R' && !r.bulletin_id.empty() && bid_known(r.bulletin_id)) {
    out_printf("%sAlready have %s\n", peer ? "NO - " : "", r.bulletin_id.c_str());
    return 0;
  }
  if (passing_on && (!r.area_copy || r.current_message < 1 || r.current_message > r.message_count)) {
    out_put_string("No messages\n");
    return 0;
  }
  RecipientList cc;
  std::string reply_text;
  if (reply) {
    if (reply_setup(argv, r, cc.head, reply_text) != 0) return 0;
  }
  const bool may_send_anywhere = mbox_third_party || (r.permissions & permit_sysop);
  for (const recipient_node* node = cc.head; node; node = node->next) {
    if (!may_send_anywhere && !is_local_address(node->address)) {
      out_put_string(peer ? "*** NO\n" : "Permission denied\n");
      return 0;
    }
  }
  if (auto rewritten = rewrite_address(r.to); rewritten && *rewritten != r.to) {
    r.typed_to = r.to;
    r.to = *rewritten;
  }
  if (!may_send_anywhere && !mbox_local_recipient(r)) {
    out_put_string(peer ? "*** NO\n" : "Permission denied\n");
    return 0;
  }
  if (!peer && (!r.typed_to.empty() || type == 'R')) out_printf("To: %s\n", r.to.c_str());
  if (std::string checked = r.to; mail_address_check(checked) == 0) {
    out_put_string(peer ? "NO\n" : "Bad user or host name\n");
    return 0;
  }
  if (cc.head) out_printf("Cc: %s\n", cc_text(cc.head).c_str());

  r.state = mbox_state::subj;
  bool subject_cut = false;
  if (reply) {
    out_printf(" Subject: %s\n", r.line.c_str());
  } else {
    out_put_string(peer ? "OK\n" : " Subject: ");
    if (mbox_getline(r.socket, &r.line, line_size, -1, &subject_cut) == -1) return peer ? -2 : 0;
  }
  if (mbox_header_write(r, cc.head, reply_text) != 0) {
    out_put_string(peer ? "*** NO\n" : "Can't create mailfile\n");
    return peer ? -2 : 0;
  }
  r.state = mbox_state::data;
  pc::File& file = r.message_file;
  bool failed = false;
  if (passing_on) {
    file.write("----- Forwarded message -----\n\n");
    if (area_copy_message(r, r.current_message, file, false) != 0) {
      r.message_file = {};
      return 0;
    }
    file.write("----- End of forwarded message -----\n");
  } else {
    if (!peer) out_printf("Enter message. %s", "Terminate with /EX or ^Z in first column (^A aborts)\n");
    switch (read_text(r, file, subject_cut)) {
      case TextEnd::aborted:
        r.message_file = {};
        out_put_string("*** aborted\n");
        return 0;
      case TextEnd::lost:
        // A peer sends the whole message again on its next call; a part of it would be refused then.
        if (peer) {
          r.message_file = {};
          return -2;
        }
        break;
      case TextEnd::ended:
        if (!peer) out_put_string("Message saved\n");
        break;
    }
  }
  if (!peer) append_signature(r, file);
  if (file.failed() || !file.flush()) failed = true;

  std::string host = host_text();
  std::string destination = host;
  if (const size_t at = r.to.rfind('@'); at != r.to.npos) {
    destination = r.to.substr(at + 1);
  } else if (!r.typed_to.empty()) {
    r.to = r.typed_to;
  }
  const std::string sender = !r.from.empty()
                                 ? strprintf("%s%%%s.bbs@%s", r.from.c_str(), r.name.c_str(), host.c_str())
                                 : strprintf("%s@%s", r.name.c_str(), host.c_str());
  if (!failed && cc.head && !equal_nocase(destination, host)) {
    file.seek(0);
    if (queue_smtp_job(file, host, cc.head, sender) != 0) failed = true;
    free_recipient_list(cc.head);
  }
  if (!failed) {
    if (!add_recipient(cc.head, r.to, recipient_done)) {
      failed = true;
    } else {
      file.seek(0);
      if (queue_smtp_job(file, destination, cc.head, sender) != 0) failed = true;
    }
  }
  r.message_file = {};
  if (failed) {
    if (peer) {
      out_put_string("*** NO\n");
      return -2;
    }
    out_printf("%sCouldn't queue message for delivery\n", "");
    return 0;
  }
  if (!r.bulletin_id.empty()) {
    if (pc::File history = open_file_logged(node_path(NodePath::history), "a", 0, false)) {
      history.printf("%s\n", r.bulletin_id.c_str());
      history.close();
    }
  }
  if (peer) smtp_daemon(0);
  return 0;
}

}  // namespace mirt
