#include <algorithm>
#include <cerrno>

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/core/text.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/path.h"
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

/// One local recipient. 0 delivered or queued, 1 failed.
int deliver_local(pc::File& message, std::string_view sender, std::string name) {
  if (const size_t at = name.find('@'); at != name.npos) name.erase(at);
  const std::string directory = node_path(NodePath::mail_spool);
  message.seek(0);
  MailLock lock = lock_file(directory, name);
  if (!lock) {
    if (errno != EEXIST) return 1;
    // Busy: the queue brings it back through our own server later.
    RecipientList only;
    if (!add_recipient(only.head, name, recipient_local)) return 1;
    return queue_smtp_job(message, own_host(), only.head, sender);
  }

  MailAppender out(mail_file_name(name));
  if (!out) return 1;
  const std::time_t now = pc::now();
  out.begin_message(strprintf("From %.*s %s", static_cast<int>(sender.size()), sender.data(),
                              format_mail_date(now).c_str()));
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
  if (!copy_rest(message, out)) return 1;
  out.write("\n");
  if (!out.commit()) return 1;

  const std::string sender_text(sender);
  if (smtp_settings.quiet <= 1)
    out_printf("New mail for %s from <%s> at %s%s", name.c_str(), sender_text.c_str(),
               format_ctime(now).c_str(), smtp_settings.quiet == 0 ? "\a" : "");
  if (smtp_settings.quiet == 3) log_event(-1, "SMTP new mail <%s>", sender_text.c_str());
  if (!receipt_to.empty()) return_mail(message, receipt_to, {}, false);
  mail_log("deliver: To: %s From: %s", name.c_str(), sender_text.c_str());
  return 0;
}

}  // namespace

uint32_t resolve_mail_host(std::string_view host) {
  const uint32_t address = lookup_host_address(host);
  return address != 0 ? address : smtp_settings.gateway;
}

int mail_address_check(std::string& address) {
  if (address.starts_with('!')) return recipient_news;
  if (const size_t at = address.rfind('@'); at != address.npos) {
    const std::string host = address.substr(at + 1);
    if (!equal_nocase(host, own_host())) {
      const uint32_t target = resolve_mail_host(host);
      if (target == 0 && !smtp_settings.queue_mode) return 0;
      if (!find_iface_by_address(target)) return recipient_remote;
    }
    address.erase(at);
  }
  // An empty local part names no mailbox that anyone can have; delivery takes the name up to its
  // first '@', so one that begins with '@' is as empty.
  if (address.empty() || address.front() == '@' || climbs(address)) return 0;
  if (smtp_settings.queue_mode) return recipient_local;
  if (const size_t percent = address.rfind('%'); percent != address.npos) {
    address[percent] = '@';
    return resolve_mail_host(std::string_view(address).substr(percent + 1)) != 0 ? recipient_remote : 0;
  }
  return address.find_first_of("\"[]:|<>+=;,") == address.npos ? recipient_local : 0;
}

void expand_alias(recipient_node*& head, std::string_view address) {
  pc::File file = pc::open(node_path(NodePath::alias), "r");
  if (file) {
    bool in_entry = false;
    bool found = false;
    while (const auto line = file.read_line()) {
      std::string_view text = *line;
      if (text.starts_with('#')) continue;
      if (strip_newline(text).empty()) {
        if (found) return;
        in_entry = false;
        continue;
      }
      if (!is_blank(text.front())) {
        if (found) return;
        const size_t end = std::min(text.find_first_of(" \t\r\n,"), text.size());
        in_entry = text.substr(0, end) == address;
        found = in_entry;
        text.remove_prefix(end);
      }
      if (!in_entry) continue;
      for (;;) {
        const size_t start = text.find_first_not_of(" \t\r\n,");
        if (start == text.npos || text[start] == '#') break;
        text.remove_prefix(start);
        const size_t end = std::min(text.find_first_of(" \t\r\n,"), text.size());
        const std::string_view member = text.substr(0, end);
        const uint16_t kind = member.starts_with('!')           ? recipient_news
                              : member.find('@') != member.npos ? recipient_remote
                                                                : recipient_local;
        add_recipient(head, member, kind);
        text.remove_prefix(end);
      }
    }
    if (found) return;
  } else if (auto name = domain_query_all_levels(address)) {
    // Without an alias file the name server may know where the name's mail goes.
    if (name->ends_with('.')) name->pop_back();
    if (name->find('@') == name->npos) {
      if (const size_t dot = name->find('.'); dot != name->npos) (*name)[dot] = '@';
    }
    add_recipient(head, *name, name->find('@') != name->npos ? recipient_remote : recipient_local);
    return;
  }
  add_recipient(head, address, recipient_local);
}

int mail_deliver(pc::File& message, std::string_view sender, recipient_node* recipients) {
  if (smtp_settings.queue_mode) return queue_rqueue_job(message, sender, recipients);

  for (recipient_node* first = recipients; first; first = first->next) {
    if (first->kind != recipient_remote) continue;
    const std::string host(host_of(first->address).empty() ? own_host() : host_of(first->address));
    RecipientList same;
    for (recipient_node* node = first; node; node = node->next) {
      if (node->kind != recipient_remote) continue;
      const std::string other(host_of(node->address).empty() ? own_host() : host_of(node->address));
      if (!equal_nocase(other, host)) continue;
      node->kind = recipient_done;
      if (!add_recipient(same.head, node->address, recipient_remote)) return 1;
    }
    // Taken from the head of the list, they come back in the order in which they were named.
    message.seek(0);
    if (queue_smtp_job(message, host, same.head, sender) != 0) return 1;
  }

  for (recipient_node* node = recipients; node; node = node->next) {
    if (node->kind != recipient_news) continue;
    node->kind = recipient_done;
    if (nntp_complete_headers(message, sender, node->address) != 0) return 1;
  }

  for (recipient_node* node = recipients; node; node = node->next) {
    if (node->kind != recipient_local) continue;
    node->kind = recipient_done;
    if (deliver_local(message, sender, node->address) != 0) return 1;
  }
  return 0;
}

int mail_deliver_to_address(pc::File& message, std::string_view sender, std::string address) {
  const int kind = mail_address_check(address);
  if (kind == 0) return 1;
  RecipientList list;
  if (kind == recipient_local)
    expand_alias(list.head, address);
  else if (!add_recipient(list.head, address, static_cast<uint16_t>(kind)))
    return 1;
  return mail_deliver(message, sender, list.head);
}

int return_mail(pc::File& message, std::string_view address, const std::vector<std::string>& transcript,
                bool failed) {
  std::string receiver(address);
  message.seek(0);
  if (receiver.empty() || failed) {
    while (const auto line = message.read_line()) {
      if (*line == "\n") break;
      if (starts_nocase(*line, "Errors-To: ")) {
        const std::string_view to = strip_newline(skip_white(std::string_view(*line).substr(11)));
        if (!to.empty()) {
          receiver = std::string(to);
          break;
        }
      }
    }
  }
  if (receiver.empty()) return -1;

  pc::File notice = open_temp_file_logged(0, true);
  if (!notice) return -1;
  const std::string host = own_host();
  notice.printf("Date: %s", format_mail_date(pc::now()).c_str());
  notice.printf("Message-Id: <%ld@%s>\n", static_cast<long>(next_message_number()), host.c_str());
  notice.printf("From: MAILER-DAEMON@%s (Mail Delivery Subsystem)\n", host.c_str());
  notice.printf("To: %s\n", receiver.c_str());
  notice.printf("Subject: %s\n\n", failed ? "Failed mail" : "Return receipt");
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
  if (failed) {
    notice.write("\n");
    uint8_t block[copy_block];
    for (size_t got = message.read(block); got > 0; got = message.read(block))
      notice.write(std::span<const uint8_t>(block, got));
  }
  if (!notice.flush()) return -1;
  notice.seek(0);
  mail_deliver_to_address(notice, "", receiver);
  return 0;
}

}  // namespace mirt
