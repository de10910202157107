// The POP2 client: fetches the messages of one mailbox from a server, one at a time, and acknowledges
// each only once it is in the local mail file.

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ip/address.h"
#include "mirt/release.h"
#include "mirt/services/popmail/client.h"
#include "mirt/services/popmail/popmail.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t longest_reply = 256;
constexpr int client_stack = 1024;
constexpr int socket_address_length = 16;
constexpr const char* temporary_name = "mbox.pop";

// mirt4 knows this client as plain "pop".
constexpr pop_client_texts texts =
    release::mirt4
        ? pop_client_texts{"POP quiet", "POP timer", "Usage: pop userdata <username> <password>\n", ""}
        : pop_client_texts{"POP2 quiet", "POP2 timer", "Usage: pop2 userdata <username> <password>\n",
                           "POP2 "};
constexpr const char* process_name = release::mirt4 ? "POP Client" : "POP2 Client";
constexpr const char* log_label = release::mirt4 ? "POP" : "POP2";

pop_client_settings settings;

enum class Pop2ClientState { greeting = 0, count = 3, size = 5, message = 8, quit = 10 };

struct pop2_ccb {
  Socket socket;
  Pop2ClientState state = Pop2ClientState::greeting;
  int announced = 0;     ///< messages, by the server's count
  int32_t expected = 0;  ///< characters of the current message still to come
  int fetched = 0;
};

Owned<pop2_ccb> running;

/// The end of a fetch, however it ends: the CCB goes, and the timer counts again.
struct FetchEnd {
  ~FetchEnd() {
    running.reset();
    if (timer_duration_ms(settings.timer) != 0) timer_start(settings.timer);
  }
};

/// Moves the received message into the mail file and acknowledges it. Without the lock or the mail
/// file the message stays on the server.
void store_message(pop2_ccb& ccb, pc::File& temporary) {
  const MailLock lock = lock_file(node_path(NodePath::mail_spool), settings.mailbox);
  if (!lock) {
    out_printf("Can't open mailbox, new mail in file %s\n", temporary_name);
    ccb.state = Pop2ClientState::quit;
    return;
  }
  // A message that does not begin with a separator of its own would run into the one before it.
  const std::string separator = strprintf("From POP2@%s at %s", format_address(settings.mailhost).c_str(),
                                          format_mail_date(pc::now()).c_str());
  constexpr int64_t message_starts[] = {0};
  if (!pop_append_temporary(temporary, message_starts, settings.mailbox, separator)) {
    ccb.state = Pop2ClientState::quit;
    return;
  }
  temporary = {};
  pc::remove_file(pop_temporary_path(temporary_name));
  sock_put_string(ccb.socket, "ACKD\n");
  pop_new_mail_notice(settings);
  if (settings.quiet == 3)
    log_event(-1, "%s  new mail <%s>", log_label, format_address(settings.mailhost).c_str());
  ++ccb.fetched;
  ccb.state = Pop2ClientState::size;
}

/// The message being received: its temporary file and where its lines stand.
struct IncomingMessage {
  pc::File temporary;
  bool starts_line = true;
  size_t line_length = 0;
};

/// One line of the message, as it came; it may come in pieces.
bool take_message_piece(pop2_ccb& ccb, IncomingMessage& message, const std::string& piece) {
  message.temporary.write(piece);
  message.line_length += strip_newline(piece).size();
  if (piece.ends_with('\n')) {
    ccb.expected -= static_cast<int32_t>(message.line_length + 2);
    message.line_length = 0;
  }
  return !message.temporary.failed();
}

/// Reads a piece of the message; a whole one is stored. False when the connection ended.
bool receive_message_piece(pop2_ccb& ccb, IncomingMessage& message) {
  // Message lines pass whole, however long.
  std::string piece;
  if (sock_read_line(ccb.socket, &piece, longest_reply + 1) == -1) return false;
  if (!take_message_piece(ccb, message, piece)) {
    // A message that cannot be kept is not acknowledged.
    ccb.state = Pop2ClientState::quit;
    return true;
  }
  message.starts_line = piece.ends_with('\n');
  if (message.starts_line && ccb.expected <= 0) store_message(ccb, message.temporary);
  return true;
}

/// The size of the next message: it is asked for, into an empty temporary file.
void begin_message(pop2_ccb& ccb, IncomingMessage& message, std::string_view line) {
  ccb.expected = string_to_long(line.substr(1));
  if (ccb.expected <= 0) return void(ccb.state = Pop2ClientState::quit);
  // Each message starts in an empty file, so a failed one is never stored twice.
  message.temporary = pop_open_temporary(temporary_name);
  if (!message.temporary) return void(ccb.state = Pop2ClientState::quit);
  sock_put_string(ccb.socket, "RETR\n");
  message.starts_line = true;
  message.line_length = 0;
  ccb.state = Pop2ClientState::message;
}

/// Answers the server's reply as the state asks; a reply that is not the one awaited ends the fetch.
void take_reply(pop2_ccb& ccb, IncomingMessage& message, const std::string& line) {
  const int s = ccb.socket;
  switch (ccb.state) {
    case Pop2ClientState::greeting:
      if (!line.starts_with("+ POP2 ")) break;
      sock_printf(s, "HELO %s %s\n", settings.user.c_str(), settings.password.c_str());
      ccb.state = Pop2ClientState::count;
      return;
    case Pop2ClientState::count:
      if (!line.starts_with('#')) break;
      ccb.announced = string_to_long(std::string_view(line).substr(1));
      sock_put_string(s, "READ\n");
      ccb.state = Pop2ClientState::size;
      return;
    case Pop2ClientState::size:
      if (!line.starts_with('=')) break;
      begin_message(ccb, message, line);
      return;
    default: break;
  }
  ccb.state = Pop2ClientState::quit;
}

/// Connects to the mail host's POP2 port. False when there is no connection.
bool connect_to_server(pop2_ccb& ccb) {
  const int s = sock_create(sock_family::internet, sock_kind::stream);
  if (s == -1) return false;
  ccb.socket = Socket::adopt(s);
  sock_set_mode(s, sock_mode::ascii);
  socket_address to;
  to.port = 109;
  to.address = settings.mailhost;
  if (sock_connect(s, &to, socket_address_length) == -1) return false;
  log_event(-1, "%s  connect", log_label);
  return true;
}

void pop2_fetch() {
  const FetchEnd end;
  pop2_ccb& ccb = *running;
  if (!connect_to_server(ccb)) return;
  const int s = ccb.socket;
  IncomingMessage message;
  while (ccb.state != Pop2ClientState::quit) {
    sock_flush(s);
    if (ccb.state == Pop2ClientState::message) {
      if (!receive_message_piece(ccb, message)) return;
      continue;
    }
    const auto line = pop_read_reply(s, longest_reply);
    if (!line) return;
    take_reply(ccb, message, *line);
  }
  sock_put_string(s, "QUIT\n");
  sock_flush(s);
  pop_read_reply(s, longest_reply);
}

int pop2_kick(Args) { return pop2_client_kick(); }
int pop2_mailbox(Args argv) { return pop_mailbox_command(argv, settings); }
int pop2_mailhost(Args argv) { return pop_mailhost_command(argv, settings); }
int pop2_quiet(Args argv) { return param_set_ranged(settings.quiet, texts.quiet_label, argv, 0, 3); }
int pop2_timer(Args argv) { return pop_timer_command(argv, settings, texts, pop2_client_kick); }
int pop2_userdata(Args argv) { return pop_userdata_command(argv, settings, texts); }

constexpr command_row<> pop2_commands[] = {
    {"mailbox", pop2_mailbox}, {"mailhost", pop2_mailhost}, {"kick", pop2_kick}, {"quiet", pop2_quiet},
    {"timer", pop2_timer},     {"userdata", pop2_userdata}, {nullptr},
};

}  // namespace

int pop2_client_kick() {
  if (running) {
    if (timer_duration_ms(settings.timer) != 0) timer_start(settings.timer);
    return 0;
  }
  if (!pop_client_ready(settings, texts)) return 1;
  running = heap_new<pop2_ccb>();
  if (!running) {
    out_put_string("Unable to allocate CCB\n");
    return 1;
  }
  timer_stop(settings.timer);
  if (!proc_create(process_name, client_stack, pop2_fetch)) {
    running.reset();
    return 1;
  }
  return 0;
}

int pop2_command(Args argv) { return subcommand_dispatch(pop2_commands, argv); }

}  // namespace mirt
