/*
 * Keeps one node alive for the whole fuzz run and puts the inputs through it in turn. The entry
 * point builds the node on its first call and hands each input to `take`, which rewrites the
 * drive, lets the target's `feed` use the bytes, then aborts TCP connections and drops collected
 * output. `taking_input` lets the exit handler tell an exit in mid-input from a normal end.
 */
#include "tests/fuzz/fuzz_node.h"

#include <cstdlib>
#include <filesystem>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/startup.h"

namespace zorv {
namespace {

constexpr std::string_view two_messages =
    "From ann@else.test Fri Dec  5 11:00:00 1997\r\n"
    "Date: Fri, 05 Dec 97 11:00:00 UTC\r\n"
    "Message-Id: <1@else.test>\r\n"
    "From: ann@else.test\r\n"
    "To: n0joe@gw.test\r\n"
    "Subject: first\r\n\r\nHello.\r\n\r\n"
    "From bob@else.test Fri Dec  5 11:30:00 1997\r\n"
    "From: bob@else.test\r\n"
    "Subject: second\r\n\r\nAgain.\r\n\r\n";

std::unique_ptr<FuzzNode> node;
bool taking_input = false;

/// As in the programs, no global is destroyed under the processes that still wait.
void leave() {
  // An exit while an input is being taken came from the code that the input drives, so it becomes
  // an abort, which the fuzzer reports.
  if (taking_input) std::abort();
  node.reset();
  std::_Exit(0);
}

}  // namespace

FuzzNode::FuzzNode() {
  restore_drive();
  configure({"hostname gw.test", "ip address 10.0.0.1", "ax25 mycall node", "ax25 bbscall bbs",
             "tcp irtt 200", "tcp retries 2", "third-party on", "start ax25", "start convers", "start finger",
             "start ftp", "start pop3", "start smtp", "start telnet"});
  station.started = true;
}

void FuzzNode::configure(std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    const std::string output = run(line);
    if (result >= 0) continue;
    std::fprintf(stderr, "%s: %s\n", line, output.c_str());
    std::abort();
  }
}

void FuzzNode::take(std::string_view input) {
  restore_drive();
  feed(input);
  reset_connections();
  take_output();
  sent.clear();
}

void FuzzNode::talk(uint16_t port, std::string_view text) {
  const Socket client = sock_create(Family::internet, SocketKind::stream);
  if (sock_connect(client, internet_address(localhost, port)) == -1) std::abort();
  proc_create("client", 512, [client] {
    for (Packet answer; sock_recv_buffer(client, answer) > 0;) answer = {};
  });
  // A server that has stopped reading must not hold the sender up.
  while (!text.empty() && !sock_is_over_limit(client)) {
    // A piece ends with its newline and has at most 512 bytes: "ab\ncd" goes as 3 bytes, then 2.
    // Without a newline `find` returns npos, which `min` cuts to 511 before the 1 is added; npos +
    // 1 would wrap to 0, and the loop would not advance.
    const std::string_view line = text.substr(0, std::min<size_t>(text.find('\n'), 511) + 1);
    text.remove_prefix(line.size());
    {
      NoWait only_queue;
      if (sock_write(client, bytes_of(line)) == -1) break;
    }
    pass_ms(1);
  }
  // Only the sending side closes, so the server sees the end of the text and can still answer
  // while time passes.
  sock_shutdown(client, Shutdown::sending);
  pass_ms(500);
}

void FuzzNode::restore_drive() const {
  for (const auto& entry : std::filesystem::directory_iterator(drive())) std::filesystem::remove_all(entry);
  make_standard_directories();
  write_file("ftpusers", "n0joe secret /pub 31\nn0bbs secret /pub 0x2000\nunivperm * /pub 7\n");
  write_file("popusers", "n0joe:secret:\n");
  write_file("domain.txt", "gw.test. IN A 127.0.0.1\n");
  write_file("pub/note.txt", "one\r\ntwo\r\n");
  write_file("spool/areas", "all Bulletins\n");
  write_file("spool/mail/all.txt", two_messages);
  write_file("spool/mail/n0joe.txt", two_messages);
}

void FuzzNode::reset_connections() {
  for (int s = sock_next(-1); s != -1; s = sock_next(s)) {
    if (sock_type(s) == SocketType::tcp) sock_shutdown(s, Shutdown::abort);
  }
  pass_ms(100);
}

}  // namespace zorv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorv;
  if (!node) {
    node = FuzzNode::make();
    // Registered after the globals were constructed, so it runs before their destructors.
    std::atexit(leave);
  }
  taking_input = true;
  node->take({reinterpret_cast<const char*>(data), size});
  taking_input = false;
  return 0;
}
