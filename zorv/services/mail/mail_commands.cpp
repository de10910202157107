/*
 * Carries out the console commands that send a message and that show how an address is rewritten.
 * For a message, the header and the text are put together in a temporary file, which is then
 * handed to `route_mail`. Nothing is routed unless the whole message was written.
 */
#include "platform/machine.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/commands.h"
#include "zorv/services/mail/send.h"
#include "zorv/services/mail/stamps.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

bool names_a_file(std::string_view text) {
  // "/note", "\note" and "c:note" name files, and so does any text with a colon as its second
  // character.
  return text.starts_with('/') || text.starts_with('\\') || (text.size() > 1 && text[1] == ':');
}

bool append_file(pc::File& message, const std::string& path) {
  pc::File file = fopen_guarded(path, "rt");
  if (!file) {
    out_printf("Can't open %s\n", path.c_str());
    return false;
  }
  MessageReader reader(file);
  while (const auto line = reader.next()) message.write(line->text);
  return reader.complete();
}

}  // namespace

int mailmsg_command(Args argv) {
  pc::File message = temp_file_open();
  if (!message) return -1;
  const std::string sender = pc::environment("MSGUSER").value_or("sysop") + '@' + station.hostname;
  const std::string& to = argv[1];
  const std::string& text = argv.back();

  message.write(received_lines("by " + station.hostname));
  message.write(date_line());
  message.write(message_id_line());
  message.write(header_line(HeaderType::from, sender));
  message.write(header_line(HeaderType::to, to));
  // Four arguments are command, addressee, subject and text; with three there is no subject, and
  // the last is the text.
  if (argv.size() > 3) message.write(header_line(HeaderType::subject, argv[2]));
  // The empty line ends the header, so it must follow the last header line.
  message.put('\n');

  const bool written = names_a_file(text) ? append_file(message, text) : message.write(text + '\n');
  // The sender contains at least the '@', so `route_mail` queues the message instead of delivering
  // it directly.
  return written && message.flush() && route_mail(message, sender, to) == Sending::done ? 0 : 1;
}

int rewrite_command(Args argv) {
  out_printf("to: %s\n", rewrite_address(argv[1]).value_or(argv[1]).c_str());
  return 0;
}

}  // namespace zorv
