
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/lzw.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/entry/entry.h"
#include "mirt/services/smtp/smtp.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t longest_line = 256;
constexpr int server_stack = 2816;

constexpr const char* unrecognized = "500 Command unrecognized\n";
constexpr const char* syntax_error = "501 Syntax error\n";
constexpr const char* temp_file_error = "452 Temp file write error\n";

server_listener smtp_listener;

struct smtp_session {
  int input = -1;
  int output = -1;
  std::optional<std::string> helo;
  std::string sender;
  RecipientList recipients;
  bool open = true;
};

void reply(const smtp_session& session, const char* text) { sock_put_string(session.output, text); }

/// A command line, cut at the limit, the rest of it dropped. Null at the end of the input.
std::optional<std::string> read_command(int socket) { return sock_read_line_cut(socket, longest_line); }

std::optional<std::string> bracketed(std::string_view argument) {
  const size_t open = argument.find('<');
  const size_t close = open == argument.npos ? argument.npos : argument.find('>', open + 1);
  if (close == argument.npos) return std::nullopt;
  return std::string(argument.substr(open + 1, close - open - 1));
}

void helo(smtp_session& session, std::string_view argument) {
  session.helo = std::string(strip_newline(argument));
  reply(session, "250 Hello, pleased to meet you\n");
}

void noop(smtp_session& session, std::string_view) { reply(session, "250 Ok\n"); }

void mail_from(smtp_session& session, std::string_view argument) {
  const auto address = bracketed(argument);
  if (!address) return reply(session, syntax_error);
  session.sender = *address;
  reply(session, "250 Ok\n");
}

void quit(smtp_session& session, std::string_view) {
  reply(session, "221 Closing\n");
  session.open = false;
}

void rcpt_to(smtp_session& session, std::string_view argument) {
  auto address = bracketed(argument);
  if (!address) return reply(session, syntax_error);
  if (auto rewritten = rewrite_address(*address)) address = std::move(rewritten);
  const auto kind = mail_address_check(*address);
  if (!kind) {
    sock_printf(session.output, "550 <%s> address unknown\n", address->c_str());
    return;
  }
  if (kind == RecipientKind::local)
    expand_alias(session.recipients, *address);
  else
    add_recipient(session.recipients, *address, *kind);
  reply(session, "250 Ok\n");
}

void help(smtp_session& session, std::string_view) {
  reply(session, "214-Commands:\n214-HELO NOOP MAIL QUIT RCPT HELP DATA RSET EXPN\n214 End\n");
}

/// Reads the text up to the end mark into the file, undoing the dots; the lines stay as they came, for
/// the queue passes them on, and a mail file quotes what it must. False when the connection ended;
/// `stored` false when a write failed, and then the rest was read and dropped.
bool receive_text(int socket, pc::File& file, bool& stored) {
  return receive_dotted_text(socket, longest_line, [&](std::string& piece, bool) {
    if (stored && !file.write(piece)) stored = false;
  });
}

void data(smtp_session& session, std::string_view) {
  if (session.recipients.empty()) return reply(session, "503 Need RCPT (recipient)\n");
  pc::File file = open_temp_file_logged(0, false);
  if (!file) return reply(session, temp_file_error);
  file.write("Received: ");
  if (session.helo) file.printf("from %s ", session.helo->c_str());
  const std::string host = host_name.value_or("");
  file.printf("by %s with SMTP\n\tid AA%ld; %s", host.c_str(), static_cast<long>(next_message_number()),
              format_mail_date(pc::now()).c_str());
  if (file.failed()) return reply(session, temp_file_error);

  reply(session, "354 Enter mail, end with .\n");
  bool stored = true;
  if (!receive_text(session.input, file, stored)) {
    session.open = false;
    return;
  }
  // What is delivered must be whole, so the temporary file is checked before delivery begins.
  if (!stored || !file.flush()) {
    session.recipients.clear();
    return reply(session, temp_file_error);
  }
  const Delivery result = mail_deliver(file, session.sender, session.recipients);
  session.recipients.clear();
  reply(session, result == Delivery::done ? "250 Sent\n" : temp_file_error);
}

void rset(smtp_session& session, std::string_view) {
  session.recipients.clear();
  reply(session, "250 Reset state\n");
}

void expand(smtp_session& session, std::string_view argument) {
  std::string name(strip_newline(argument));
  if (name.empty()) return reply(session, syntax_error);
  if (auto rewritten = rewrite_address(name)) name = std::move(*rewritten);
  RecipientList members;
  expand_alias(members, name);
  if (members.size() == 1 && members.front()->address == name) {
    sock_printf(session.output, "550 No alias for <%s>\n", name.c_str());
    return;
  }
  for (size_t at = 0; at < members.size(); ++at)
    sock_printf(session.output, at + 1 < members.size() ? "250-%s\n" : "250 %s\n",
                members[at]->address.c_str());
}

void xlzw(smtp_session& session, std::string_view argument) {
  long bits = 0;
  long mode = 0;
  char blank = 0;
  int second = 0;
  int used = 0;
  const std::string text(strip_newline(argument));
  // One blank between them, no more.
  const bool two = std::sscanf(text.c_str(), "%ld%c%n%ld%n", &bits, &blank, &second, &mode, &used) == 3 &&
                   blank == ' ' && !is_blank(text[static_cast<size_t>(second)]) &&
                   static_cast<size_t>(used) == text.size();
  if (!smtp_settings.lzw || !two || bits <= mode) return reply(session, unrecognized);
  reply(session, "252 LZW Ok\n");
  sock_flush(session.output);
  lzw_init(session.output, static_cast<int>(bits), static_cast<int>(mode));
}

struct smtp_command_row {
  std::string_view word;
  void (*run)(smtp_session& session, std::string_view argument);
};

constexpr smtp_command_row smtp_commands[] = {
    {"helo", helo}, {"noop", noop},        {"mail from:", mail_from},
    {"quit", quit}, {"rcpt to:", rcpt_to}, {"help", help},
    {"data", data}, {"rset", rset},        {"expn", expand},
    {"xlzw", xlzw},
};

void execute(smtp_session& session, const std::string& line) {
  if (line.size() >= 4) {
    for (const smtp_command_row& row : smtp_commands)
      if (line.starts_with(row.word))
        return row.run(session, skip_white(std::string_view(line).substr(row.word.size())));
  }
  reply(session, unrecognized);
}

/// One caller, with the socket closed before the queue runs for every destination.
void serve(Socket connection) {
  // Our own queue runner hands back here the mail that this node could not take yet. Started again
  // by that connection's end, it would call again at once, and again: its jobs wait for the timer.
  socket_address peer;
  int peer_length = socket_address_length;
  const bool from_here = sock_get_peer_name(connection, &peer, &peer_length) != -1 &&
                         find_iface_by_address(peer.address) != nullptr;
  smtp_serve(connection, connection);
  connection = {};
  if (!from_here) smtp_daemon(0);
}

}  // namespace

void smtp_serve(int input, int output) {
  sock_set_mode(output, sock_mode::ascii);
  log_event(output, "SMTP open");
  {
    Owned<smtp_session> session = heap_new<smtp_session>();
    if (!session) {
      out_put_string("No space\n");
    } else {
      session->input = input;
      session->output = output;
      sock_printf(output, "220 %s SMTP ready\n", host_name.value_or("").c_str());
      while (session->open) {
        sock_flush(output);
        const auto line = read_command(input);
        if (!line) break;
        execute(*session, to_lower(*line));
      }
      sock_flush(output);
    }
  }
  log_event(output, "SMTP close");
}

int smtp_start(Args argv) {
  if (smtp_listener.socket != -1) return 0;
  proc_rename(current_process, "SMTP listener");
  const uint16_t port = port_argument(argv, 25);
  tcp_listen(smtp_listener, port, {"SMTP server", server_stack, "421 System overloaded\n", serve});
  return 0;
}

int smtp_stop(Args) { return listener_stop(smtp_listener); }

}  // namespace mirt
