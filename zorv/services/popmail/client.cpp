/*
 * Polls one POP3 account and files its mail in a local mailbox. pop3_client_process waits for the
 * mailbox, finds the host and connects; fetch_mail then logs in, may agree on compression, and
 * collects the messages in one temporary file. Each is marked with DELE once received, but QUIT is
 * sent only after the whole file has been stored. A failure before that simply returns, which
 * leaves the mail on the server for the next poll.
 */
#include "platform/clock.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/popmail/popmail.h"
#include "zorv/services/store/area.h"
#include "zorv/services/store/date.h"
#include "zorv/services/store/fetched_mail.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr size_t longest_response = 512;
constexpr Retry ten_minutes{.tries = 10, .pause_ms = 60'000};

// Keeps a lost connection apart from a refusal, since some steps carry on after a refusal. An
// answer counts as positive unless it begins with "-".
struct Response {
  std::string line;
  bool lost = false;
  bool positive() const { return !lost && !line.starts_with('-'); }

  /// What follows its first `words` words.
  std::string_view after(int words) const {
    // A view into line, so it must not outlive the response.
    std::string_view rest = line;
    while (words-- > 0) next_word(rest);
    return rest;
  }
};

Response read_response(int server, const char* step) {
  const auto line = read_text_line(server, longest_response);
  if (!line) {
    if (pop_settings.trace >= 2) log_event(server, "receive error for %s response", step);
    return {.lost = true};
  }
  if (pop_settings.trace >= 3) log_event(server, "%s <== %s", step, line->c_str());
  return {*line};
}

Response ask(int server, const std::string& command) {
  sock_put_string(server, command + "\n");
  // Only the first four letters are passed on as the step for the log, so the password that
  // follows PASS is not part of it.
  return read_response(server, command.substr(0, 4).c_str());
}

/// The number of messages that wait, or -1.
int log_in(int server, const PopAccount& account) {
  // Each step is sent only if the one before was accepted; the banner has to be read first, or it
  // would be taken for the answer to USER.
  if (!read_response(server, "banner").positive() || !ask(server, "USER " + account.user).positive() ||
      !ask(server, "PASS " + account.password).positive()) {
    return -1;
  }
  const Response status = ask(server, "STAT");
  if (!status.positive()) return -1;
  if (pop_settings.trace >= 1) log_event(server, "POP3 status %s", status.line.c_str());
  // "+OK 3 1200" gives 3. A positive answer that does not begin with "+OK" counts as no mail.
  return status.line.starts_with("+OK") ? std::max(0, parse_decimal(status.after(1))) : 0;
}

// False only when the connection is lost. After a refusal the session goes on uncompressed.
bool offer_compression(int server) {
  const LzwTerms offered = offer_lzw(server);
  const Response answer = read_response(server, "XLZW");
  // Skipping two words of "+OK lzw 13 1" leaves the bits and the mode.
  if (answer.positive()) start_lzw(server, agreed_lzw_terms(offered, answer.after(2)));
  return !answer.lost;
}

// False tells fetch_mail to give up the whole poll, without storing what it has so far.
bool fetch_message(int server, const PopAccount& account, int number, pc::File& messages) {
  const Response answer = ask(server, strprintf("RETR %d", number));
  // A refused message is skipped without DELE, so it stays on the server while the others are
  // fetched.
  if (!answer.positive()) return !answer.lost;
  messages.printf("From POP3@%s %s", account.host.c_str(), format_ctime(pc::now()).c_str());
  messages.printf("Received: by %s (ZORV%s) with POP3\n\tid AA%ld ; %s", station.hostname.c_str(),
                  version_text, next_message_number(), format_mail_date(pc::now()).c_str());
  // DELE follows only after the message has come in whole. If DELE fails, nothing is stored or
  // confirmed, so the next poll does not bring the mail in twice.
  return pop_receive_message(server, messages, pop_settings.trace) != -1 &&
         ask(server, strprintf("DELE %d", number)).positive();
}

void fetch_mail(int server, const PopAccount& account) {
  const int count = log_in(server, account);
  if (count == -1) return;
  pc::File messages = temp_file_open();
  if (!messages) {
    if (pop_settings.trace >= 1) log_event(server, "POP3 Cannot create %s", "tmp file");
    return;
  }
  // Compression is offered only when there are messages to fetch.
  if (count > 0 && pop_settings.lzw && !offer_compression(server)) return;
  for (int fetched = 0; fetched < count; ++fetched) {
    if (!fetch_message(server, account, fetched + 1, messages)) return;
  }

  // It is QUIT that makes the server delete.
  const bool any = messages.tell() > 0;
  // Returning here without QUIT keeps the mail on the server. When each message was refused the
  // file is empty, and QUIT is sent with nothing stored.
  if (!messages.flush() || (any && !pop_store_message(account.mailbox, messages, pop_settings.trace))) return;
  ask(server, "QUIT");
  if (!any || pop_settings.trace < 1) return;
  const NoWait queued;
  sock_printf(main_process().output, "New mail arrived for %s from mailhost %s%c\n", account.mailbox.c_str(),
              account.host.c_str(), pop_settings.quiet ? ' ' : '\a');
}

}  // namespace

void pop3_client_process(const PopAccount& account) {
  // The lock is a temporary that ends with this statement: it waits until the mailbox can be had,
  // but does not hold it during the fetch.
  if (lock_area(account.mailbox, ten_minutes).busy()) return;
  const uint32_t address = lookup_host_address(account.host);
  if (address == 0) {
    if (pop_settings.trace >= 1) log_event(-1, "POP3 can't resolve host '%s'", account.host.c_str());
    return;
  }

  const Counted client(status_counts.pop);
  const Socket server = create_text_socket();
  if (connect_within(server, address, pop3_port)) {
    log_event(server, "POP3 Connected to mailhost %s", account.host.c_str());
    fetch_mail(server, account);
  } else if (pop_settings.trace >= 2) {
    const char* reason = sock_close_reason_text(server);
    log_event(server, "POP3 Connect failed: %s", reason ? reason : "");
  }
  log_event(server, "POP3 daemon exiting");
}

}  // namespace zorv
