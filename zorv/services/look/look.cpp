// `look`: the operator watches a connection, and can write to a mailbox user or chat with one.

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/console_client.h"
#include "zorv/services/look/commands.h"
#include "zorv/services/mailbox/mailbox.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 127;
constexpr int chat_stack_words = 1024;

/// A watch on a socket. It holds no reference, which would keep the socket from closing, so after a wait
/// the number may mean another socket: it is the same one only while this process is its watcher.
class Watch {
 public:
  Watch(int socket, mbox_session* user) : socket_(socket), user_(user) {
    sock_set_watcher(socket_, current_process);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    const NoWait in_a_destructor;
    end_chat(false);
    if (sock_watcher(socket_) == current_process) sock_set_watcher(socket_, nullptr);
  }

  bool chatting() const { return static_cast<bool>(chat_socket_); }
  bool is_live() const { return chatting() || sock_watcher(socket_) == current_process; }

  void tell_user(const std::string& text) const {
    if (!user_ || !is_live()) return;
    sock_put_string(socket_, text);
    sock_flush(socket_);
  }

  void start_chat(session_entry& session) {
    if (chatting()) return;
    tell_user("*** SYSOP Initiated CHAT.\n");
    if (!user_ || !user_->process || !is_live()) return;
    chat_socket_ = sock_add_ref(socket_);
    sock_set_watcher(socket_, nullptr);
    held_ = user_->process;
    idle_timer_was_running_ = timer_running(held_->alarm);
    timer_stop(held_->alarm);
    proc_suspend(held_);
    session.helper = chat_ =
        proc_create("CHAT Server", chat_stack_words, [socket = socket_, look = Weak(current_process)] {
          for (int c; (c = sock_get_char(socket)) != -1;) out_put_char(static_cast<char>(c));
          proc_alert(look, wake::watched_gone);
        });
  }

  /// The operator goes on watching, and so sees the user told, unless the look ends.
  void end_chat(bool watch_on) {
    if (!chatting()) return;
    proc_kill(chat_);
    if (watch_on) sock_set_watcher(socket_, current_process);
    tell_user("*** BACK in mailbox\n");
    proc_resume(held_);
    if (held_ && idle_timer_was_running_) timer_start(held_->alarm);
    sock_close(chat_socket_);
  }

 private:
  int socket_;
  Weak<mbox_session> user_;

  // During a chat.
  Socket chat_socket_;
  Weak<process_record> chat_;
  Weak<process_record> held_;  ///< the user's own process, which must not read meanwhile
  bool idle_timer_was_running_ = false;
};

/// False when the operator has had enough.
bool run_line(Watch& watch, session_entry& session, const std::string& line) {
  if (!line.starts_with('/')) {
    if (watch.chatting()) watch.tell_user("<sysop>: " + line);
    return true;
  }
  switch (to_lower(line[1])) {
    case '?':
    case 'h': out_put_string("<Cmds>: /c-chat /m-msg /q-quit\n"); break;
    case 'm': watch.tell_user("<sysop>: " + line.substr(line[2] == ' ' ? 3 : 2)); break;
    case 'c': watch.start_chat(session); break;
    case 'q':
    case 'b':
      if (!watch.chatting()) return false;
      watch.end_chat(true);
      break;
    default: break;
  }
  return true;
}

mbox_session* find_user(const std::string& word) {
  for (mbox_session* user : mbox_sessions()) {
    if (equal_nocase(user->name, word) || (all_digits(word) && user->socket.number() == parse_decimal(word)))
      return user;
  }
  return nullptr;
}

/// Empty when it can be watched.
std::string objection(int socket, const std::string& name) {
  if (!sock_type(socket)) return "User socket error!\n";
  if (sock_watcher(socket)) return "Already looking at " + name + "\n";
  if (socket == current_process->input.number() || socket == current_process->output.number())
    return "Can not look at myself!\n";
  return "";
}

}  // namespace

int look_command(Args argv) {
  if (!at_console()) return 0;
  mbox_session* user = find_user(argv[1]);
  const int socket = user ? user->socket.number() : parse_decimal(argv[1]);
  const std::string name = user ? user->name : strprintf("socket %d", socket);
  if (const std::string text = objection(socket, name); !text.empty()) {
    out_put_string(text);
    return 1;
  }
  const Session session = open_client_session(name, SessionType::look, {.split = true});
  if (!session) return 1;

  const char* kind = session_type_name(session->type);
  {
    Watch watch(socket, user);
    out_printf("%s session %u looking at %s\n", kind, session->number, argv[1].c_str());
    std::string line;
    while (watch.is_live() && sock_read_line(session->input, line, longest_line) != -1 &&
           run_line(watch, *session, line))
      out_flush();
    out_printf("%s session %u closed: EOF\n", kind, session->number);
  }
  wait_for_enter();
  return 0;
}

}  // namespace zorv
