#include "zorv/services/mail/server.h"

#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/forwarder.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/header.h"

namespace zorv {
namespace {

/// Of the mail spool's path and an area's name together.
constexpr size_t longest_area_path = 122;

/// A peer could name them until memory ran out. It sends the rest in another message (RFC 821, 4.5.3).
constexpr size_t most_recipients = 1000;

constexpr std::string_view ok = "250 Ok\n";
constexpr std::string_view unrecognized = "500 Command unrecognized\n";
constexpr std::string_view syntax_error = "501 Syntax error\n";

int live_servers = 0;

struct Server : smtp_connection {
  bool open = true;
  bool storing_failed = false;
  Counted live{live_servers};
  Counted shown{status_counts.smtp};

  void reply(std::string_view text) const { sock_put_string(socket, text); }
  void refuse(const std::string& address) const {
    sock_printf(socket, "550 <%s> address unknown\n", address.c_str());
  }
};

Owned<Server> smtp_connection_new(int socket) {
  if (smtp_settings.maxservers != 0 && live_servers >= smtp_settings.maxservers) return nullptr;
  Owned<Server> server = heap_new<Server>();
  if (server) server->socket = socket;
  return server;
}

void helo(Server& server, std::string_view argument) {
  server.helo = argument;
  sock_printf(server.socket, "250 %s, Share and Enjoy!\n", station.hostname.c_str());
}

void noop(Server& server, std::string_view) { server.reply(ok); }

void mail_from(Server& server, std::string_view argument) {
  const auto address = bracketed_address(argument);
  if (address) server.sender = *address;
  server.reply(address ? ok : syntax_error);
}

void quit(Server& server, std::string_view) {
  server.reply("221 Closing\n");
  server.open = false;
}

/// The name has been through the rules and the aliases before it was queued back.
void add_marked_area(Server& server, std::string name) {
  if (classify_address(name) != AddressClass::local) return server.refuse(name);
  server.recipients.push_front({.address = name, .kind = RecipientKind::local, .shadowed = true});
  server.reply(ok);
}

void rcpt_to(Server& server, std::string_view argument) {
  const std::string given(bracketed_address(argument).value_or(""));
  if (given.empty()) return server.reply(syntax_error);
  if (server.recipients.size() >= most_recipients) return server.reply("452 Too many recipients\n");
  if (given.front() == area_mark && server.from_this_host()) return add_marked_area(server, given.substr(1));
  const auto rewritten = rewrite_address(given);
  if (rewritten == refused_address) return server.refuse(given);

  std::string address = rewritten.value_or(given);
  switch (classify_address(address)) {
    case AddressClass::refused: return server.refuse(address);
    case AddressClass::remote: add_recipient(server.recipients, address, RecipientKind::remote); break;
    case AddressClass::local:
      if (paths.Mailspool.size() + address.size() > longest_area_path) return server.refuse(address);
      expand_alias(server.recipients, address, rewritten ? given : "");
      break;
  }
  server.reply(ok);
}

void help(Server& server, std::string_view) {
  server.reply("214-Commands:\n214-HELO NOOP MAIL QUIT RCPT HELP DATA RSET EXPN VRFY XLZW\n214 End\n");
}

void data(Server& server, std::string_view) {
  if (server.recipients.empty()) return server.reply("503 Need RCPT (recipient)\n");
  const DataResult result = smtp_receive_data(server);
  server.recipients.clear();
  if (result == DataResult::not_stored) server.storing_failed = true;
  if (result == DataResult::connection_lost) {
    log_event(server.socket, "Early disconnect or timeout");
    server.open = false;
  }
}

void rset(Server& server, std::string_view) {
  server.recipients.clear();
  server.reply("250 Reset state\n");
}

void expand(Server& server, std::string_view argument) {
  const std::string name(argument);
  if (name.empty()) return server.reply(syntax_error);
  const auto rewritten = rewrite_address(name);
  RecipientList members;
  if (rewritten != refused_address) expand_alias(members, rewritten.value_or(name));
  if (members.empty()) return server.refuse(name);
  for (const recipient& member : members)
    sock_printf(server.socket, &member == &members.back() ? "250 %s\n" : "250-%s\n", member.address.c_str());
}

void xlzw(Server& server, std::string_view argument) {
  const LzwTerms terms = parse_lzw_terms(argument);
  if (!smtp_settings.reclzw || !terms.valid()) return server.reply(unrecognized);
  sock_printf(server.socket, "250 %d %d LZW Ok\n", terms.bits, terms.mode);
  start_lzw(server.socket, terms);
}

struct Command {
  std::string_view word;
  void (*run)(Server& server, std::string_view argument);
};

constexpr Command commands[] = {
    {"helo", helo},   {"noop", noop},        {"mail from:", mail_from},
    {"quit", quit},   {"rcpt to:", rcpt_to}, {"help", help},
    {"data", data},   {"rset", rset},        {"expn", expand},
    {"vrfy", expand}, {"xlzw", xlzw},
};

void execute(Server& server, std::string_view line) {
  for (const Command& command : commands)
    if (line.starts_with(command.word))
      return command.run(server, skip_white(line.substr(command.word.size())));
  server.reply(unrecognized);
}

}  // namespace

bool smtp_connection::from_this_host() const { return helo && equal_nocase(*helo, station.hostname); }

void smtp_server(Socket socket) {
  take_over_connection(socket);
  log_event(socket, "open SMTP");
  const Owned<Server> server = smtp_connection_new(socket);
  if (!server) {
    out_put_string("No space!!\n");
    log_event(socket, "close SMTP - no space or toomany");
    return;
  }

  sock_printf(socket, "220 %s SMTP ready\n", station.hostname.c_str());
  while (server->open) {
    const auto line = read_text_line(socket, longest_smtp_line, smtp_settings.tdisc);
    if (!line) break;
    execute(*server, to_lower(line->c_str()));
  }
  log_event(socket, "close SMTP");

  // After a failure the peer may be our own client, which would only come straight back with the same job.
  if (!server->storing_failed) start_smtp_forwarder();
}

}  // namespace zorv
