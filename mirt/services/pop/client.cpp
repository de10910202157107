// What both POP clients share: their settings and subcommands, replies, and the temporary file whose
// mail goes into the local mail file only as a whole.

#include "mirt/services/pop/client.h"

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"

namespace mirt {
namespace {

// Longer names and passwords are cut without a message: of a 20-character password the first 18
// are kept.
constexpr size_t longest_setting = 18;
constexpr size_t file_piece = 1024;

}  // namespace

int pop_mailbox_command(Args argv, pop_client_settings& settings) {
  if (argv.size() > 1) {
    settings.mailbox = argv[1].substr(0, longest_setting);
  } else if (!settings.mailbox.empty()) {
    out_printf("%s\n", settings.mailbox.c_str());
  }
  return 0;
}

int pop_mailhost_command(Args argv, pop_client_settings& settings) {
  if (argv.size() < 2) {
    out_printf("%s\n", format_address(settings.mailhost).c_str());
    return 0;
  }
  // Zero means both "not found" here and "not set" in pop_client_ready, so a failed lookup returns
  // before the assignment and the earlier mailhost stays.
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return 1;
  }
  settings.mailhost = address;
  return 0;
}

int pop_timer_command(Args argv, pop_client_settings& settings, const pop_client_texts& texts,
                      int (*kick)()) {
  if (argv.size() < 2) {
    out_printf("%s %lu/%lu s\n", texts.timer_label,
               static_cast<unsigned long>(timer_read_ms(settings.timer) / 1000),
               static_cast<unsigned long>(timer_duration_ms(settings.timer) / 1000));
    return 0;
  }
  // The timer is stopped before its function and duration change, so it cannot run out half set.
  timer_stop(settings.timer);
  settings.timer.function = [kick] { kick(); };
  timer_set_ms(settings.timer, static_cast<uint32_t>(string_to_long(argv[1])) * 1000);
  // The argument is in seconds: 90 sets 90000 ms, while 0 leaves the timer stopped, which turns it
  // off.
  if (timer_duration_ms(settings.timer) != 0) timer_start(settings.timer);
  return 0;
}

int pop_userdata_command(Args argv, pop_client_settings& settings, const pop_client_texts& texts) {
  if (argv.size() == 3) {
    settings.user = argv[1].substr(0, longest_setting);
    settings.password = argv[2].substr(0, longest_setting);
    return 0;
  }
  if (argv.size() == 1) {
    if (!settings.user.empty()) out_printf("%s\n", settings.user.c_str());
    return 0;
  }
  out_put_string(texts.usage);
  return 1;
}

// Goes through all the settings instead of returning at the first gap, so one call reports
// everything that is missing.
bool pop_client_ready(const pop_client_settings& settings, const pop_client_texts& texts) {
  bool ready = true;
  if (settings.mailhost == 0) {
    out_printf("%sMailhost not set\n", texts.missing_label);
    ready = false;
  }
  if (settings.mailbox.empty()) {
    out_printf("%sMailbox not set\n", texts.missing_label);
    ready = false;
  }
  if (settings.user.empty() || settings.password.empty()) {
    out_printf("%sUsername and/or password not set\n", texts.missing_label);
    ready = false;
  }
  return ready;
}

std::optional<std::string> pop_read_reply(int socket, size_t limit) {
  // The one above the limit leaves room for the line end, which is stripped below.
  const auto line = sock_read_line_cut(socket, limit + 1);
  if (!line) return std::nullopt;
  return std::string(strip_newline(*line));
}

std::string pop_temporary_path(std::string_view name) {
  return node_path(NodePath::mail_spool) + "/" + std::string(name);
}

pc::File pop_open_temporary(std::string_view name) {
  // Mode "w+" empties what an earlier fetch left under this name and lets pop_append_temporary
  // read back through the same handle.
  return open_file_logged(pop_temporary_path(name), "w+", 0, true);
}

bool pop_append_temporary(pc::File& temporary, std::string_view mailbox, std::string_view separator) {
  // The file was just written through this handle, so it must be flushed and rewound before its
  // lines can be read.
  if (!temporary.flush() || !temporary.seek(0)) return false;
  MailAppender out(mail_file_name(mailbox));
  if (!out) return false;
  bool at_line_start = true;
  bool first = true;
  while (auto piece = temporary.read_line(file_piece)) {
    // A line longer than file_piece comes in several pieces, and only the first may count as a
    // separator. A line of 2500 bytes takes three; text in the second that looks like a separator
    // stays plain text.
    const bool starts_line = at_line_start;
    at_line_start = piece->ends_with('\n');
    if (starts_line && is_separator_line(*piece)) {
      // A separator line is written whole, however long.
      std::string line = std::move(*piece);
      while (!at_line_start) {
        const auto more = temporary.read_line(file_piece);
        if (!more) break;
        line += *more;
        at_line_start = more->ends_with('\n');
      }
      out.begin_message(line);
    } else {
      // Mail that does not open with its own separator line gets the caller's, once, before the
      // very first piece.
      if (first && !separator.empty()) out.begin_message(separator);
      out.write(*piece);
    }
    first = false;
  }
  // The loop ends alike at the end of the file and on a read error. Returning before the commit
  // keeps a partly read file from counting as delivered.
  if (temporary.failed()) return false;
  return out.commit();
}

void pop_new_mail_notice(const pop_client_settings& settings) {
  // Level 0 prints the notice with a bell, 1 prints it without, and 2 or more prints nothing.
  if (settings.quiet >= 2) return;
  out_printf("New mail for %s from mailhost <%s> at %s%s", settings.mailbox.c_str(),
             format_address(settings.mailhost).c_str(), format_ctime(pc::now()).c_str(),
             settings.quiet == 0 ? "\a" : "");
}

}  // namespace mirt
