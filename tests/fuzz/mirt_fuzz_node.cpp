/*
 * Drives one long-lived node through the fuzzer's inputs and gives targets their ways into it:
 * commands, TCP conversations, an FTP client session and single datagrams. The constructor brings
 * up the network process, the loopback route and the servers, once. After that `take` frames each
 * input: files are rewritten before `feed`, and sessions and connections are reset after it. The
 * helpers advance the node by letting time pass, so work they start in other processes gets done
 * before they return or in later waits.
 */
#include "tests/fuzz/mirt_fuzz_node.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/route.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/release.h"
#include "mirt/services/ftp/client.h"

namespace mirt {
namespace {

constexpr std::string_view two_messages =
    "From ann@else.test Fri Dec  5 11:00:00 1997\n"
    "Date: Fri, 05 Dec 97 11:00:00 UTC\n"
    "Message-Id: <1@else.test>\n"
    "From: ann@else.test\n"
    "To: n0joe@gw.test\n"
    "Subject: first\n\nHello.\n\n"
    "From bob@else.test Fri Dec  5 11:30:00 1997\n"
    "From: bob@else.test\n"
    "Subject: second\n\nAgain.\n\n";

/// Longer than any pause of a server's before it answers.
constexpr uint32_t answer_wait_ms = 4000;

std::unique_ptr<FuzzNode> node;
bool taking_input = false;

/// As in the programs, no global is destroyed under the processes that still wait.
void leave() {
  // Reached in mid-input only if the node's code called exit, which would otherwise look like a
  // normal end of the run.
  if (taking_input) std::abort();
  std::_Exit(0);
}

}  // namespace

FuzzNode::FuzzNode() {
  start_up_flag = false;
  host_cache_init();
  proc_create("network", 4096, network_process);
  insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
  restore_drive();
  configure({"hostname gw.test", "ip address 10.0.0.1", "ax25 mycall node", "tcp irtt 200", "tcp retry 2",
             "start ax25", "start convers", "start finger", "start ftp", "start smtp", "start telnet",
             "start nntp", "start remote", "start xconvers", "start chat", "start domain", "start echo",
             "start discard"});
  configure({release::mirt4 ? "start pop" : "start pop3"});
  settle();
}

// The command's return value is ignored, so a command that fails on fuzzed state is no finding.
// Setup that must succeed belongs in `configure`, which aborts on a non-zero return.
std::string FuzzNode::run(const std::string& line) {
  command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
  return take_output();
}

void FuzzNode::configure(std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    if (command_parse(main_commands, line, static_cast<session_entry*>(nullptr)) == 0) continue;
    std::fprintf(stderr, "%s: %s\n", line, take_output().c_str());
    std::abort();
  }
  // Drops what the commands printed, or the next `run` would return it with its own output.
  take_output();
}

void FuzzNode::take(std::string_view input) {
  restore_drive();
  feed(input);
  reset_connections();
  take_output();
}

void FuzzNode::talk(uint16_t port, std::string_view text) {
  const Socket client = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  const socket_address far{.port = port, .address = localhost};
  if (sock_connect(client, &far, 16) == -1) return;
  // Shared with the client process, which reads until the connection ends and may outlive this
  // call; a counter on this stack would then dangle.
  auto answered = std::make_shared<size_t>(0);
  proc_create("client", 512, [client, answered] {
    const bool shown = std::getenv("FUZZ_SHOW");
    for (Packet answer; sock_recv_buffer(client, &answer) > 0; answer = {}) {
      *answered += answer.length();
      if (shown) std::fputs(buf_to_text(answer).c_str(), stderr);
    }
  });
  // Each line waits for the answer to the one before, as a peer would, but a server that has stopped
  // reading must not hold the sender up.
  while (!text.empty() && sock_queue_length(client, 1) < 4096) {
    // At most 512 bytes, newline included. `min` also guards the case without a newline, where
    // npos + 1 would wrap to 0 and nothing would be sent.
    const std::string_view line = text.substr(0, std::min<size_t>(text.find('\n'), 511) + 1);
    text.remove_prefix(line.size());
    if (sock_send_buffer(client, buf_from_data(bytes_of(line))) == -1) break;
    const size_t before = *answered;
    // Any growth of the count ends the wait: with 40 bytes counted before, the 41st lets the next
    // line go, even if more of the answer is still to come. A silent server costs the full 4000 ms
    // for each line.
    pass_until([&] { return *answered != before; }, answer_wait_ms);
  }
  sock_shutdown(client, 1);
  pass_ms(4000);
}

void FuzzNode::start_ftp_session(std::string_view typed) {
  // The command gets a process of its own, so that this function can go on to find the session and
  // type into it. If no FTP session is current after `settle`, nothing is typed.
  proc_create("ftp", 1536, [] {
    const std::vector<std::string> words{"ftp", "127.0.0.1"};
    ftp_command(words);
  });
  settle();
  session_entry* const session = current_session;
  if (!session || session->type != SessionType::ftp) return;
  const Socket screen = session->output;
  // Empties the session's output, so that a full queue does not stop the client before it has read
  // what was typed.
  proc_create("screen", 512, [screen] {
    const bool shown = std::getenv("FUZZ_SHOW");
    for (Packet text; sock_recv_buffer(screen, &text) > 0; text = {}) {
      if (shown) std::fputs(buf_to_text(text).c_str(), stderr);
    }
  });
  sock_send_buffer(session->input, buf_from_data(bytes_of(typed)));
}

void FuzzNode::send_datagram(uint16_t port, std::string_view payload, uint16_t from_port) {
  const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  const socket_address own{.port = from_port};
  sock_bind(s, &own, 16);
  const socket_address to{.port = port, .address = localhost};
  sock_write_to(s, bytes_of(payload), 0, &to, 16);
  pass_ms(200);
}

void FuzzNode::restore_drive() const {
  for (const auto& entry : std::filesystem::directory_iterator(drive())) std::filesystem::remove_all(entry);
  write_file("ftpusers",
             "n0joe secret /pub;/spool 7\n"
             "n0bbs secret /pub 0\n"
             "anonymous * /pub 1\n"
             "bbs * /pub 8\n");
  write_file("popusers", "n0joe:secret:\n");
  write_file("bbs.cfg", "n0bbs\n");
  write_file("domain.txt", "gw.test. IN A 127.0.0.1\n");
  write_file("convers.cfg", "gw\nfar.test t\n");
  write_file("pub/note.txt", "one\ntwo\n");
  write_file("spool/areas", "all Bulletins\n");
  write_file("spool/mail/all.txt", two_messages);
  write_file("spool/mail/n0joe.txt", two_messages);
  write_file("spool/mail/n0bbs.txt", two_messages);
  // The empty file keeps the queue directory in place with no job in it.
  write_file("spool/mqueue/.keep", "");
  write_file("spool/news/active", "ampr.general 00001 00001 y\r\n");
  write_file("spool/news/pointer", "ampr.general /spool/news/ampr/general\r\n");
  write_file("spool/news/history", "<1@else.test> 971205 110000 ampr.general/1\r\n");
  write_file("spool/news/ampr/general/1",
             "Path: else.test!not-for-mail\nFrom: ann@else.test\nNewsgroups: ampr.general\n"
             "Subject: one\nMessage-ID: <1@else.test>\n\nHello.\n");
  // The partner is the node itself: forwarding calls its own telnet server on port 23 and logs in
  // as n0bbs, with the password from ftpusers.
  write_file("spool/forward.bbs", "n0bbs\ntcp 127.0.0.1 23\n.n0bbs\n.secret\nn0bbs\nall\n-\n");
}

void FuzzNode::reset_connections() {
  // A chat session waits for the operator to dismiss it, as `reset` does.
  for (session_entry& session : session_table()) {
    if (session.type != SessionType::free) {
      command_parse(main_commands, "reset " + std::to_string(session_number(session)),
                    static_cast<session_entry*>(nullptr));
    }
  }
  // Every connection but the servers' listeners; a reset may yield, and the list change meanwhile.
  for (int round = 0; round < 64; ++round) {
    // Each round starts again from the head and aborts one connection, because a `next` kept
    // across `settle` might point to an entry that is gone. The limit of 64 rounds ends the loop
    // even if an aborted connection stays on the list.
    TCB* open = tcb_list;
    while (open && open->state == TcpState::listen) open = open->next;
    if (!open) break;
    tcp_abort_connection(open);
    settle();
  }
  pass_ms(100);
}

}  // namespace mirt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirt;
  if (!node) {
    node = FuzzNode::make();
    // Registered once the node exists, so an exit during its construction does not pass through
    // `leave`.
    std::atexit(leave);
  }
  taking_input = true;
  node->take({reinterpret_cast<const char*>(data), size});
  taking_input = false;
  return 0;
}
