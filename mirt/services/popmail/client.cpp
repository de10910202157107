// What both POP clients share: their settings and subcommands, replies, and the temporary file whose
// mail goes into the local mail file only as a whole.

#include "mirt/services/popmail/client.h"

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t longest_setting = 18;
constexpr size_t file_piece = 1024;

/// The next line whole, however long.
std::optional<std::string> read_whole_line(pc::File& file) {
  // A line longer than one piece comes back in parts without a newline, so parts are joined until
  // one ends with it. The end of the file also ends the loop, which leaves a last line without its
  // newline.
  auto line = file.read_line(file_piece);
  while (line && !line->ends_with('\n')) {
    const auto more = file.read_line(file_piece);
    if (!more) break;
    *line += *more;
  }
  return line;
}

/// The message that starts where the file stands and ends at `end`: a first line that begins "From " is
/// its separator; without one it gets `separator`, when there is one.
void append_message(pc::File& temporary, int64_t end, MailAppender& out, std::string_view separator) {
  // An empty message, one whose start equals the next one's, must stop here, or its first read
  // would take a line of its neighbour.
  if (temporary.tell() >= end) return;
  const auto first = read_whole_line(temporary);
  if (!first) return;
  if (is_separator_line(*first)) {
    out.begin_message(*first);
  } else {
    // The first line is mail text here, so it is written after the separator and not dropped.
    if (!separator.empty()) out.begin_message(separator);
    out.write(*first);
  }
  // The end is checked only between pieces. No piece runs past a newline, so a message that ends
  // with a line stops exactly at `end`.
  while (temporary.tell() < end) {
    const auto piece = temporary.read_line(file_piece);
    if (!piece) break;
    out.write(*piece);
  }
}

}  // namespace

int pop_mailbox_command(Args argv, pop_client_settings& settings) {
  if (argv.size() > 1) {
    // A longer name is cut without a message: of 20 characters the last two are lost.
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
  // The address goes into a local first, so an unknown name leaves the old mail host in place. 0
  // stands for "not found" here and for "not set" in pop_client_ready.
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
  timer_stop(settings.timer);
  settings.timer.function = [kick] { kick(); };
  // The argument is in seconds: `timer 600` sets 600000 ms. With `timer 0` the duration is zero
  // and the timer stays stopped, so a fetch then starts only by `kick`.
  timer_set_ms(settings.timer, static_cast<uint32_t>(string_to_long(argv[1])) * 1000);
  if (timer_duration_ms(settings.timer) != 0) timer_start(settings.timer);
  return 0;
}

int pop_userdata_command(Args argv, pop_client_settings& settings, const pop_client_texts& texts) {
  // User and password are set together or not at all; a single argument gets the usage text. The
  // query below shows the user name alone.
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

bool pop_client_ready(const pop_client_settings& settings, const pop_client_texts& texts) {
  // Each check runs even after one has failed, so a single call names all the gaps.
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
  // The one extra character leaves room for the line end, which is stripped before the text is
  // returned as a string of its own.
  const auto line = sock_read_line_cut(socket, limit + 1);
  if (!line) return std::nullopt;
  return std::string(strip_newline(*line));
}

std::string pop_temporary_path(std::string_view name) {
  return node_path(NodePath::mail_spool) + "/" + std::string(name);
}

pc::File pop_open_temporary(std::string_view name) {
  return open_file_logged(pop_temporary_path(name), "w+", 0, true);
}

bool pop_append_temporary(pc::File& temporary, std::span<const int64_t> message_starts,
                          std::string_view mailbox, std::string_view separator) {
  // What was written must be out of the buffer before the file is measured and read back.
  if (!temporary.flush()) return false;
  MailAppender out(mail_file_name(mailbox));
  if (!out) return false;
  const int64_t size = temporary.size();
  for (size_t n = 0; n < message_starts.size(); ++n) {
    if (!temporary.seek(message_starts[n])) return false;
    // A message ends where the next begins, the last one at the file's size: starts 0 and 900 in a
    // file of 1500 give 0 to 900 and 900 to 1500.
    append_message(temporary, n + 1 < message_starts.size() ? message_starts[n + 1] : size, out, separator);
  }
  // In append_message a read error looks like the end of the file, so it has to be caught here,
  // before commit makes a shortened message permanent.
  if (temporary.failed()) return false;
  return out.commit();
}

void pop_new_mail_notice(const pop_client_settings& settings) {
  if (settings.quiet >= 2) return;
  out_printf("New mail for %s from mailhost <%s> at %s%s", settings.mailbox.c_str(),
             format_address(settings.mailhost).c_str(), format_ctime(pc::now()).c_str(),
             settings.quiet == 0 ? "\a" : "");
}

}  // namespace mirt
