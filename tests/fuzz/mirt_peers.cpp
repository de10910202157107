// Dialogues with the servers that the node calls. The first byte says which of its clients calls: 's' the
// SMTP client, 'z' the same offering compression, '2' POP2, '3' POP3, 'n' NNTP, 'f' FTP, 'b' a partner's
// mailbox that the node forwards to. The rest is what the server says, in turns that form feeds divide:
// the first as the connection opens, each other one once the node has said something and paused, or
// has been silent a while. A turn that begins with a vertical tab goes at once on a data connection to
// the last address that the node sent with PORT.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/release.h"
#include "tests/fuzz/mirt_fuzz_node.h"

namespace mirt {
namespace {

constexpr uint16_t partner_port = 6300;

/// How long the server waits for the node to speak, and how long a pause ends what it says.
constexpr uint32_t silence_ms = 10000;
constexpr uint32_t pause_ms = 5000;

constexpr std::string_view forward_file =
    "n0bbs\n"
    "tcp 127.0.0.1 6300\n"
    ".n0bbs\n"
    "n0bbs\n"
    "all\n"
    "-\n";

constexpr std::string_view queued_job = "127.0.0.1\nann@gw.test\nbob@127.0.0.1\nsue@127.0.0.1\n";
constexpr std::string_view queued_text =
    "Received: by gw.test with SMTP\n\tid AA1 ; Fri, 05 Dec 97 11:00:00 UTC\n"
    "From: ann@gw.test\nTo: bob@127.0.0.1\nSubject: hello\n\n.dot\nbody\n";

/// What the operator types into an FTP session, a line at a time.
constexpr std::string_view ftp_typed =
    "dir\nls pub\nget note.txt\nmget *.txt\nput pub/note.txt up.txt\nrestart note.txt\nview note.txt\n"
    "batch on\nget note.txt got.txt\nbatch off\ntype i\nmkdir d\ncd d\nSITE HELP\nquit\n";

bool shown() { return std::getenv("FUZZ_SHOW") != nullptr; }

std::vector<std::string_view> turns_of(std::string_view script) {
  std::vector<std::string_view> turns;
  for (;;) {
    const size_t end = script.find('\f');
    turns.push_back(script.substr(0, end));
    if (end == script.npos) return turns;
    script.remove_prefix(end + 1);
  }
}

/// What the server heard, and whether it has finished.
struct Hearing {
  std::string heard;
  bool done = false;
};

/// Reads what the node says until it pauses; false when the connection has ended.
bool listen_to(int s, std::string& heard, uint32_t first_ms) {
  for (uint32_t wait = first_ms;; wait = pause_ms) {
    Packet said;
    int count;
    {
      const Alarm limit(wait);
      count = sock_recv_buffer(s, &said);
    }
    if (count > 0) {
      const std::string text = buf_to_text(said);
      if (shown()) std::fprintf(stderr, "<<< %s", text.c_str());
      heard += text;
      continue;
    }
    return count == -1 && sock_errno != sock_error::not_connected && sock_errno != sock_error::bad_socket;
  }
}

void say(int s, std::string_view text) {
  if (shown()) std::fprintf(stderr, ">>> %.*s\n", static_cast<int>(text.size()), text.data());
  sock_send_buffer(s, buf_from_data(bytes_of(text)));
}

/// The address of the last PORT command heard, or none.
std::optional<socket_address> last_port(const std::string& heard) {
  const size_t at = heard.rfind("PORT ");
  if (at == heard.npos) return std::nullopt;
  unsigned n[6];
  if (std::sscanf(heard.c_str() + at + 5, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6)
    return std::nullopt;
  socket_address data;
  data.address = (n[0] & 0xff) << 24 | (n[1] & 0xff) << 16 | (n[2] & 0xff) << 8 | (n[3] & 0xff);
  data.port = static_cast<uint16_t>((n[4] & 0xff) << 8 | (n[5] & 0xff));
  return data;
}

/// A data connection: sends the text, then takes what the node sends until it closes.
void transfer(const std::string& heard, std::string_view text) {
  const auto to = last_port(heard);
  if (!to) return;
  const Socket data = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  {
    const Alarm limit(silence_ms);
    if (sock_connect(data, &*to, 16) == -1) return;
  }
  if (!text.empty()) say(data, text);
  sock_shutdown(data, 1);
  std::string taken;
  listen_to(data, taken, silence_ms);
}

/// The server's side: takes one call on the port and says its turns.
void serve(uint16_t port, std::string_view script, const std::shared_ptr<Hearing>& hearing) {
  struct Done {
    Hearing& hearing;
    ~Done() { hearing.done = true; }
  } done{*hearing};
  Socket call;
  {
    const Socket listener = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address here{.port = port};
    if (sock_bind(listener, &here, 16) == -1 || sock_listen(listener, 1) == -1) return;
    const Alarm limit(60'000);
    call = Socket::adopt(sock_accept(listener));
  }
  if (!call) return;
  const std::vector<std::string_view> turns = turns_of(script);
  for (size_t i = 0; i < turns.size(); ++i) {
    const std::string_view turn = turns[i];
    if (turn.starts_with('\v')) {
      transfer(hearing->heard, turn.substr(1));
      continue;
    }
    if (i > 0 && !listen_to(call, hearing->heard, silence_ms)) return;
    if (!turn.empty()) say(call, turn);
  }
  sock_shutdown(call, 1);
  listen_to(call, hearing->heard, silence_ms);
}

class Peers : public FuzzNode {
 public:
  Peers() {
    // The servers here are the ones that the node calls.
    configure({"stop smtp", "stop ftp", "stop nntp", release::mirt4 ? "stop pop" : "stop pop3"});
    for (const char* client : {"pop2", "pop3"}) {
      if (release::mirt4 && client == std::string_view("pop3")) continue;
      const std::string command = release::mirt4 ? "pop" : client;
      for (const char* setting : {" mailhost 127.0.0.1", " mailbox bob", " userdata joe Secret", " quiet 3"})
        configure({(command + setting).c_str()});
    }
    configure({"nntp add 127.0.0.1 0 ampr.*", "nntp quiet 2"});
    settle();
  }

 private:
  void feed(std::string_view input) override {
    if (input.empty()) return;
    const std::string script(input.substr(1));
    switch (input[0]) {
      case 's': return call_out(25, script, [this] { smtp_kick(false); });
      case 'z': return call_out(25, script, [this] { smtp_kick(true); });
      case '2': return call_out(109, script, [this] { run(release::mirt4 ? "pop kick" : "pop2 kick"); });
      case '3':
        if (release::mirt4) return;
        return call_out(110, script, [this] { run("pop3 kick"); });
      case 'n':
        return call_out(119, script, [this] {
          write_file("spool/news/poll", "127.0.0.1 971204 120000\n");
          run("nntp kick 127.0.0.1");
        });
      case 'f':
        write_file("vek.rc", "# the node's own\n127.0.0.1 n0joe secret\n");
        return call_out(21, script, [] { start_ftp_session(ftp_typed); });
      case 'b': return call_out(partner_port, script, [this] { forward(); });
    }
  }

  template <typename Call>
  void call_out(uint16_t port, const std::string& script, Call&& call) {
    auto hearing = std::make_shared<Hearing>();
    const Weak<process_record> server =
        proc_create("peer", 2048, [port, script, hearing] { serve(port, script, hearing); });
    settle();
    call();
    for (int waited = 0; waited < 600 && !hearing->done; ++waited) pass_ms(1000);
    proc_kill(server.get());
    settle();
    const std::string printed = take_output();
    if (shown()) std::fputs(printed.c_str(), stderr);
  }

  void smtp_kick(bool compressed) {
    write_file("spool/mqueue/1.wrk", queued_job);
    write_file("spool/mqueue/1.txt", queued_text);
    write_file("spool/mqueue/sequence.seq", "1");
    run(compressed ? "smtp lzw on" : "smtp lzw off");
    run("smtp kick");
  }

  void forward() {
    write_file("spool/forward.bbs", forward_file);
    if (release::mirt4) {
      // mirt4 restarts its forwarding timer after the scan, so it is called from there.
      run("mbox ftimer 1");
      pass_ms(1500);
      run("mbox ftimer 0");
    } else {
      run("mbox fkick");
    }
  }
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Peers>(); }

}  // namespace mirt
