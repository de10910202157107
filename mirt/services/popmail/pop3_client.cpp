// The POP3 client: fetches every message of one mailbox into a temporary file, moves them into the local
// mail file, and only then says QUIT, which lets the server delete them.

#include <span>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ip/address.h"
#include "mirt/services/popmail/client.h"
#include "mirt/services/popmail/popmail.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t longest_reply = 511;
constexpr int client_stack = 1024;
constexpr int socket_address_length = 16;
constexpr uint32_t lock_pause_ms = 10'000;
// Differs from the POP2 client's name because both files lie in the same directory and both
// clients may be fetching at once.
constexpr const char* temporary_name = "mbox3.pop";

constexpr pop_client_texts texts{"POP3 quiet", "POP3 timer", "Usage: pop3 userdata <username> <password>\n",
                                 "POP3 "};

pop_client_settings settings;

// Up to `dele`, a state names what the next reply answers. The last two end the dialogue: `quit`
// stores what was fetched and says QUIT, `lost` does neither, so the mail stays on the server.
enum class Pop3ClientState {
  greeting = 0,
  user = 1,
  pass = 2,
  stat = 3,
  retr = 4,
  dele = 5,
  lost = 9,
  quit = 10
};

// The state of one fetch, made by pop3_client_kick and gone with FetchEnd. `current` starts at 1
// because POP3 numbers its messages from 1.
struct pop3_ccb {
  Socket socket;
  Pop3ClientState state = Pop3ClientState::greeting;
  int announced = 0;  ///< messages, by STAT
  int current = 1;
  int32_t total = 0;             ///< octets, by STAT
  std::vector<int64_t> fetched;  ///< where each message of the temporary file starts
};

// Set while a fetch is under way, which is how pop3_client_kick knows not to start a second one.
Owned<pop3_ccb> running;

// Its destructor covers each return of pop3_fetch. Without the reset, later kicks would take the
// fetch as still running; without the timer start, no further fetch would come by itself, as the
// kick stopped the timer.
struct FetchEnd {
  ~FetchEnd() {
    running.reset();
    if (timer_duration_ms(settings.timer) != 0) timer_start(settings.timer);
  }
};

bool positive(std::string_view reply) { return reply.starts_with("+OK"); }

/// The message after a positive RETR, up to its end mark, into the temporary file. False when the
/// connection ended or the file failed.
bool receive_message(pop3_ccb& ccb, pc::File& temporary) {
  const int s = ccb.socket;
  // The file stands at the end of the messages before, so this is the new one's offset. It is
  // recorded only once the end mark has come.
  const int64_t start = temporary.tell();
  bool starts_line = true;
  bool first = true;
  for (;;) {
    std::string piece;
    if (sock_read_line(s, &piece, longest_reply + 1) == -1) return false;
    // A long line comes in several pieces, and only the piece that begins a line may be the end
    // mark or carry a doubled dot. A later piece that happens to start with ".." is kept as it is.
    const bool line_start = starts_line;
    starts_line = piece.ends_with('\n');
    if (line_start) {
      if (strip_newline(piece) == ".") break;
      // The server doubled every leading dot.
      if (piece.starts_with("..")) piece.erase(0, 1);
      // The separator is written into the temporary file here, which is why store_fetched passes
      // an empty one on. A message that brings its own keeps it.
      if (first && !is_separator_line(piece))
        temporary.printf("From POP3@%s at %s", format_address(settings.mailhost).c_str(),
                         format_mail_date(pc::now()).c_str());
      first = false;
    }
    temporary.write(piece);
  }
  if (!starts_line) temporary.write("\n");
  ccb.fetched.push_back(start);
  // The flush brings a write error to light before the caller sends DELE for this message.
  return temporary.flush();
}

// Command and state change together, so that the next reply is read as the answer to this RETR.
void send_retr(pop3_ccb& ccb) {
  sock_printf(ccb.socket, "RETR %d\n", ccb.current);
  ccb.state = Pop3ClientState::retr;
}

/// Moves what was fetched into the mail file, waiting for its lock as long as it takes. False when the
/// mail stays on the server.
bool store_fetched(pc::File& temporary, std::span<const int64_t> message_starts) {
  // Held until the function returns, over the append, the removal of the temporary file and the
  // notice.
  MailLock lock;
  while (!(lock = lock_file(node_path(NodePath::mail_spool), settings.mailbox))) proc_sleep_ms(lock_pause_ms);
  if (!pop_append_temporary(temporary, message_starts, settings.mailbox, "")) {
    out_printf("Can't open mailbox %s, new mail in %s\n", mail_file_name(settings.mailbox).c_str(),
               temporary_name);
    return false;
  }
  // The file is closed before it is removed, and only after a successful append; otherwise it
  // stays under the name just printed.
  temporary = {};
  pc::remove_file(pop_temporary_path(temporary_name));
  pop_new_mail_notice(settings);
  // Only level 2 writes to the log; at 3 neither the output nor the log tells of new mail.
  if (settings.quiet == 2) log_event(-1, "POP3  new mail <%s>", format_address(settings.mailhost).c_str());
  return true;
}

// Each round reads one reply, judges it by the state and sends the next command. The temporary
// file is opened at STAT and left open for store_fetched.
void dialogue(pop3_ccb& ccb, pc::File& temporary) {
  const int s = ccb.socket;
  while (ccb.state != Pop3ClientState::quit && ccb.state != Pop3ClientState::lost) {
    // The command of the last round has to go out before its answer is awaited.
    sock_flush(s);
    const auto reply = pop_read_reply(s, longest_reply);
    if (!reply) {
      ccb.state = Pop3ClientState::lost;
      break;
    }
    const bool good = positive(*reply);
    switch (ccb.state) {
      case Pop3ClientState::greeting:
        if (!good) {
          ccb.state = Pop3ClientState::lost;
          break;
        }
        sock_printf(s, "USER %s\n", settings.user.c_str());
        ccb.state = Pop3ClientState::user;
        break;
      case Pop3ClientState::user:
        // A refused user or password still ends with QUIT; as nothing was fetched, pop3_fetch
        // skips the storing.
        if (!good) {
          ccb.state = Pop3ClientState::quit;
          break;
        }
        sock_printf(s, "PASS %s\n", settings.password.c_str());
        ccb.state = Pop3ClientState::pass;
        break;
      case Pop3ClientState::pass:
        if (!good) {
          ccb.state = Pop3ClientState::quit;
          break;
        }
        sock_put_string(s, "STAT\n");
        ccb.state = Pop3ClientState::stat;
        break;
      case Pop3ClientState::stat: {
        if (!good) {
          ccb.state = Pop3ClientState::quit;
          break;
        }
        // For "+OK 3 1200", `rest` becomes "3 1200", which gives 3 messages and 1200 octets. A
        // reply without a blank leaves it empty.
        std::string_view rest = *reply;
        const size_t blank = rest.find(' ');
        rest = blank == rest.npos ? std::string_view() : rest.substr(blank + 1);
        ccb.announced = string_to_long(rest);
        const size_t next = rest.find(' ');
        ccb.total = next == rest.npos ? 0 : string_to_long(rest.substr(next + 1));
        // With no mail waiting, the temporary file is not touched, so what an earlier failed store
        // left there survives until there is something to fetch.
        if (ccb.announced <= 0) {
          ccb.state = Pop3ClientState::quit;
          break;
        }
        // A fetch starts in an empty file: what a failed run left is still on the server.
        temporary = pop_open_temporary(temporary_name);
        if (!temporary) {
          ccb.state = Pop3ClientState::lost;
          break;
        }
        send_retr(ccb);
        break;
      }
      case Pop3ClientState::retr:
        if (good) {
          // The message text follows the reply directly and must be read up to its end mark, or
          // the next round would take mail text for a reply.
          if (!receive_message(ccb, temporary)) {
            ccb.state = Pop3ClientState::lost;
            break;
          }
          // DELE only marks the message; a POP3 server removes it at QUIT. If the fetch is lost
          // later, the message is still there.
          sock_printf(s, "DELE %d\n", ccb.current);
          ccb.state = Pop3ClientState::dele;
        } else if (reply->starts_with("-ERR")) {
          // A refused message is skipped: of 3 announced, a refusal of 2 leads to RETR 3, while a
          // refusal of 3 steps to 4 and ends the dialogue. What was fetched before is still
          // stored.
          if (++ccb.current > ccb.announced) {
            ccb.state = Pop3ClientState::quit;
          } else {
            send_retr(ccb);
          }
        } else {
          ccb.state = Pop3ClientState::lost;
        }
        break;
      case Pop3ClientState::dele:
        if (++ccb.current > ccb.announced) {
          ccb.state = Pop3ClientState::quit;
        } else {
          send_retr(ccb);
        }
        break;
      default: ccb.state = Pop3ClientState::lost;
    }
  }
}

void pop3_fetch() {
  // Declared first and so destroyed last: the temporary file is closed before `running` is cleared
  // and a new kick could open it again.
  const FetchEnd end;
  pop3_ccb& ccb = *running;
  const int s = sock_create(sock_family::internet, sock_kind::stream);
  if (s == -1) return;
  ccb.socket = Socket::adopt(s);
  sock_set_mode(s, sock_mode::ascii);
  socket_address to;
  to.port = 110;
  to.address = settings.mailhost;
  if (sock_connect(s, &to, socket_address_length) == -1) {
    log_event(-1, "POP3 Connect failed");
    return;
  }
  log_event(-1, "POP3 connect");
  pc::File temporary;
  dialogue(ccb, temporary);
  // The mail is in the mail file before QUIT lets the server delete it.
  if (ccb.state == Pop3ClientState::quit && !ccb.fetched.empty() && !store_fetched(temporary, ccb.fetched))
    ccb.state = Pop3ClientState::lost;
  // The answer to QUIT is awaited before the socket goes, but its content does not matter.
  if (ccb.state == Pop3ClientState::quit) {
    sock_put_string(s, "QUIT\n");
    sock_flush(s);
    pop_read_reply(s, longest_reply);
  }
  log_event(-1, "POP3 daemon exiting");
}

int pop3_kick(Args) { return pop3_client_kick(); }
int pop3_mailbox(Args argv) { return pop_mailbox_command(argv, settings); }
int pop3_mailhost(Args argv) { return pop_mailhost_command(argv, settings); }
int pop3_quiet(Args argv) { return param_set_ranged(settings.quiet, texts.quiet_label, argv, 0, 3); }
int pop3_timer(Args argv) { return pop_timer_command(argv, settings, texts, pop3_client_kick); }
int pop3_userdata(Args argv) { return pop_userdata_command(argv, settings, texts); }

constexpr command_row<> pop3_commands[] = {
    {"mailbox", pop3_mailbox}, {"mailhost", pop3_mailhost}, {"kick", pop3_kick}, {"quiet", pop3_quiet},
    {"timer", pop3_timer},     {"userdata", pop3_userdata}, {nullptr},
};

}  // namespace

int pop3_client_kick() {
  if (running) {
    if (timer_duration_ms(settings.timer) != 0) timer_start(settings.timer);
    return 0;
  }
  if (!pop_client_ready(settings, texts)) return 1;
  // Must be set before the process is created, as pop3_fetch uses it without a check.
  running = heap_new<pop3_ccb>();
  if (!running) {
    out_put_string("Unable to allocate CCB\n");
    return 1;
  }
  timer_stop(settings.timer);
  if (!proc_create("POP3 Client", client_stack, pop3_fetch)) {
    // Without this, the failed start would pass for a running fetch and block later kicks.
    running.reset();
    return 1;
  }
  return 0;
}

int pop3_command(Args argv) { return subcommand_dispatch(pop3_commands, argv); }

}  // namespace mirt
