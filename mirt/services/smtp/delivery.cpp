#include <algorithm>
#include <cerrno>

#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/services/news/news.h"
#include "mirt/services/smtp/smtp.h"
#include "platform/clock.h"

namespace mirt {

SmtpSettings smtp_settings;

namespace {

constexpr size_t copy_block = 256;

std::string own_host() { return host_name.value_or(""); }

bool starts_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_nocase(text.substr(0, start.size()), start);
}

/// A name that would lead out of the mail directory.
bool climbs(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  for (std::string_view rest = text; !rest.empty();) {
    const size_t slash = std::min(rest.find('/'), rest.size());
    if (rest.substr(0, slash) == "..") return true;
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  return false;
}

std::string_view host_of(std::string_view address) {
  const size_t at = address.rfind('@');
  return at == address.npos ? std::string_view{} : address.substr(at + 1);
}

/// Reads lines whole, however long, for copying; the end of a line is kept.
std::optional<std::string> next_line(pc::File& file) { return file.read_line(); }

bool copy_rest(pc::File& from, MailAppender& to) {
  char block[copy_block];
  for (;;) {
    const size_t got = from.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(block), sizeof block));
    to.write(std::string_view(block, got));
    if (got < sizeof block) return !from.failed();
  }
}

/// A recipient whose mail file is locked: the queue brings the mail back through our own server later.
Delivery queue_for_later(pc::File& message, std::string_view sender, const std::string& name) {
  RecipientList only;
  if (!add_recipient(only, name, RecipientKind::local)) return Delivery::failed;
  return queue_smtp_job(message, own_host(), only, sender) == QueueResult::queued ? Delivery::done
                                                                                  : Delivery::failed;
}

/// Copies the header lines up to the empty line, adding the recipient's name when no line addresses the
/// mail, and gives the address that asks for a receipt, if any.
std::string copy_header(pc::File& message, MailAppender& out, const std::string& name) {
  bool addressed = false;
  std::string receipt_to;
  while (const auto line = next_line(message)) {
    if (*line == "\n") break;
    if (starts_nocase(*line, "To: ") || starts_nocase(*line, "Cc: ")) addressed = true;
    if (starts_nocase(*line, "Return-Receipt-To: "))
      receipt_to = std::string(strip_newline(skip_white(std::string_view(*line).substr(19))));
    out.write(*line);
  }
  if (!addressed) out.write("Apparently-To: " + name + "\n");
  out.write("\n");
  return receipt_to;
}

/// The notice of new mail on the console or in the log, as quiet as the settings ask.
void announce_new_mail(const std::string& name, const std::string& sender, std::time_t now) {
  if (smtp_settings.quiet <= 1)
    out_printf("New mail for %s from <%s> at %s%s", name.c_str(), sender.c_str(), format_ctime(now).c_str(),
               smtp_settings.quiet == 0 ? "\a" : "");
  if (smtp_settings.quiet == 3) log_event(-1, "SMTP new mail <%s>", sender.c_str());
}

/// One local recipient, delivered or queued.
Delivery deliver_local(pc::File& message, std::string_view sender, std::string name) {
  if (const size_t at = name.find('@'); at != name.npos) name.erase(at);
  const std::string directory = node_path(NodePath::mail_spool);
  message.seek(0);
  MailLock lock = lock_file(directory, name);
  if (!lock) return errno == EEXIST ? queue_for_later(message, sender, name) : Delivery::failed;

  MailAppender out(mail_file_name(name));
  if (!out) return Delivery::failed;
  const std::time_t now = pc::now();
  out.begin_message(strprintf("From %.*s %s", static_cast<int>(sender.size()), sender.data(),
                              format_mail_date(now).c_str()));
  const std::string receipt_to = copy_header(message, out, name);
  if (!copy_rest(message, out)) return Delivery::failed;
  out.write("\n");
  if (!out.commit()) return Delivery::failed;

  const std::string sender_text(sender);
  announce_new_mail(name, sender_text, now);
  if (!receipt_to.empty()) return_mail(message, receipt_to, {}, false);
  mail_log("deliver: To: %s From: %s", name.c_str(), sender_text.c_str());
  return Delivery::done;
}

/// The host that an address's mail goes to: its own, or ours when it names none.
std::string mail_host_of(std::string_view address) {
  return host_of(address).empty() ? own_host() : std::string(host_of(address));
}

/// One SMTP job for each host that the remote recipients name, with all of that host's recipients.
Delivery queue_remote_recipients(pc::File& message, std::string_view sender, RecipientList& recipients) {
  for (auto first = recipients.begin(); first != recipients.end(); ++first) {
    if ((*first)->kind != RecipientKind::remote) continue;
    const std::string host = mail_host_of((*first)->address);
    RecipientList same;
    for (auto node = first; node != recipients.end(); ++node) {
      if ((*node)->kind != RecipientKind::remote || !equal_nocase(mail_host_of((*node)->address), host))
        continue;
      (*node)->kind = RecipientKind::done;
      if (!add_recipient(same, (*node)->address, RecipientKind::remote)) return Delivery::failed;
    }
    // Each one put in front of the last, they come back in the order in which they were named.
    message.seek(0);
    if (queue_smtp_job(message, host, same, sender) != QueueResult::queued) return Delivery::failed;
  }
  return Delivery::done;
}

Delivery post_news_recipients(pc::File& message, std::string_view sender, RecipientList& recipients) {
  for (Owned<recipient_node>& node : recipients) {
    if (node->kind != RecipientKind::news) continue;
    node->kind = RecipientKind::done;
    if (nntp_complete_headers(message, sender, node->address) != 0) return Delivery::failed;
  }
  return Delivery::done;
}

Delivery deliver_local_recipients(pc::File& message, std::string_view sender, RecipientList& recipients) {
  for (Owned<recipient_node>& node : recipients) {
    if (node->kind != RecipientKind::local) continue;
    node->kind = RecipientKind::done;
    if (deliver_local(message, sender, node->address) != Delivery::done) return Delivery::failed;
  }
  return Delivery::done;
}

}  // namespace

uint32_t resolve_mail_host(std::string_view host) {
  const uint32_t address = lookup_host_address(host);
  return address != 0 ? address : smtp_settings.gateway;
}

std::optional<RecipientKind> mail_address_check(std::string& address) {
  if (address.starts_with('!')) return RecipientKind::news;
  if (const size_t at = address.rfind('@'); at != address.npos) {
    const std::string host = address.substr(at + 1);
    if (!equal_nocase(host, own_host())) {
      const uint32_t target = resolve_mail_host(host);
      if (target == 0 && !smtp_settings.queue_mode) return std::nullopt;
      if (!find_iface_by_address(target)) return RecipientKind::remote;
    }
    address.erase(at);
  }
  // An empty local part names no mailbox that anyone can have; delivery takes the name up to its
  // first '@', so one that begins with '@' is as empty.
  if (address.empty() || address.front() == '@' || climbs(address)) return std::nullopt;
  if (smtp_settings.queue_mode) return RecipientKind::local;
  if (const size_t percent = address.rfind('%'); percent != address.npos) {
    address[percent] = '@';
    if (resolve_mail_host(std::string_view(address).substr(percent + 1)) == 0) return std::nullopt;
    return RecipientKind::remote;
  }
  if (address.find_first_of("\"[]:|<>+=;,") != address.npos) return std::nullopt;
  return RecipientKind::local;
}

namespace {

RecipientKind member_kind(std::string_view member) {
  if (member.starts_with('!')) return RecipientKind::news;
  return member.find('@') != member.npos ? RecipientKind::remote : RecipientKind::local;
}

/// Adds the members that the rest of an alias line names, up to a '#'.
void add_alias_members(RecipientList& list, std::string_view text) {
  for (;;) {
    const size_t start = text.find_first_not_of(" \t\r\n,");
    if (start == text.npos || text[start] == '#') return;
    text.remove_prefix(start);
    const size_t end = std::min(text.find_first_of(" \t\r\n,"), text.size());
    const std::string_view member = text.substr(0, end);
    add_recipient(list, member, member_kind(member));
    text.remove_prefix(end);
  }
}

/// Adds the members of the address's entry in the alias file: whether it has one. An entry runs from
/// its name at a line's start up to an empty line or the next name.
bool expand_from_alias_file(pc::File& file, RecipientList& list, std::string_view address) {
  bool in_entry = false;
  bool found = false;
  while (const auto line = file.read_line()) {
    std::string_view text = *line;
    if (text.starts_with('#')) continue;
    if (strip_newline(text).empty()) {
      if (found) return true;
      in_entry = false;
      continue;
    }
    if (!is_blank(text.front())) {
      if (found) return true;
      const size_t end = std::min(text.find_first_of(" \t\r\n,"), text.size());
      in_entry = text.substr(0, end) == address;
      found = in_entry;
      text.remove_prefix(end);
    }
    if (in_entry) add_alias_members(list, text);
  }
  return found;
}

/// Without an alias file the name server may know where the name's mail goes.
bool expand_from_name_server(RecipientList& list, std::string_view address) {
  auto name = domain_query_all_levels(address);
  if (!name) return false;
  if (name->ends_with('.')) name->pop_back();
  if (name->find('@') == name->npos) {
    if (const size_t dot = name->find('.'); dot != name->npos) (*name)[dot] = '@';
  }
  add_recipient(list, *name, name->find('@') != name->npos ? RecipientKind::remote : RecipientKind::local);
  return true;
}

}  // namespace

void expand_alias(RecipientList& list, std::string_view address) {
  pc::File file = pc::open(node_path(NodePath::alias), "r");
  const bool expanded =
      file ? expand_from_alias_file(file, list, address) : expand_from_name_server(list, address);
  if (!expanded) add_recipient(list, address, RecipientKind::local);
}

Delivery mail_deliver(pc::File& message, std::string_view sender, RecipientList& recipients) {
  if (smtp_settings.queue_mode)
    return queue_rqueue_job(message, sender, recipients) == QueueResult::queued ? Delivery::done
                                                                                : Delivery::failed;
  if (queue_remote_recipients(message, sender, recipients) != Delivery::done) return Delivery::failed;
  if (post_news_recipients(message, sender, recipients) != Delivery::done) return Delivery::failed;
  return deliver_local_recipients(message, sender, recipients);
}

Delivery mail_deliver_to_address(pc::File& message, std::string_view sender, std::string address) {
  const auto kind = mail_address_check(address);
  if (!kind) return Delivery::failed;
  RecipientList list;
  if (kind == RecipientKind::local)
    expand_alias(list, address);
  else if (!add_recipient(list, address, *kind))
    return Delivery::failed;
  return mail_deliver(message, sender, list);
}

namespace {

/// Who gets a notice: the address given, or for failed mail (and without an address) the message's
/// "Errors-To: ", when it has one.
std::string notice_receiver(pc::File& message, std::string_view address, bool failed) {
  std::string receiver(address);
  message.seek(0);
  if (!receiver.empty() && !failed) return receiver;
  while (const auto line = message.read_line()) {
    if (*line == "\n") break;
    if (starts_nocase(*line, "Errors-To: ")) {
      const std::string_view to = strip_newline(skip_white(std::string_view(*line).substr(11)));
      if (!to.empty()) return std::string(to);
    }
  }
  return receiver;
}

void write_notice_header(pc::File& notice, const std::string& receiver, bool failed) {
  const std::string host = own_host();
  notice.printf("Date: %s", format_mail_date(pc::now()).c_str());
  notice.printf("Message-Id: <%ld@%s>\n", static_cast<long>(next_message_number()), host.c_str());
  notice.printf("From: MAILER-DAEMON@%s (Mail Delivery Subsystem)\n", host.c_str());
  notice.printf("To: %s\n", receiver.c_str());
  notice.printf("Subject: %s\n\n", failed ? "Failed mail" : "Return receipt");
}

/// The transcript, if the mail failed, then the message's header, and for failed mail its body.
void write_notice_text(pc::File& notice, pc::File& message, const std::vector<std::string>& transcript,
                       bool failed) {
  if (failed) {
    notice.write("  ==== transcript follows ====\n\n");
    for (const std::string& line : transcript) notice.printf("%s\n", line.c_str());
    notice.write("\n  ==== Unsent message follows ====\n");
  } else {
    notice.write("  ==== Message header follows ====\n");
  }
  message.seek(0);
  while (const auto line = message.read_line()) {
    if (*line == "\n") break;
    notice.write(*line);
  }
  if (!failed) return;
  notice.write("\n");
  uint8_t block[copy_block];
  for (size_t got = message.read(block); got > 0; got = message.read(block))
    notice.write(std::span<const uint8_t>(block, got));
}

}  // namespace

int return_mail(pc::File& message, std::string_view address, const std::vector<std::string>& transcript,
                bool failed) {
  const std::string receiver = notice_receiver(message, address, failed);
  if (receiver.empty()) return -1;
  pc::File notice = open_temp_file_logged(0, true);
  if (!notice) return -1;
  write_notice_header(notice, receiver, failed);
  write_notice_text(notice, message, transcript, failed);
  if (!notice.flush()) return -1;
  notice.seek(0);
  mail_deliver_to_address(notice, "", receiver);
  return 0;
}

}  // namespace mirt
