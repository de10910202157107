/*
 * Splits the words into leading socket numbers and a message, builds one text, then queues and
 * flushes it socket by socket.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"

namespace mirt {

int write_command(Args argv) {
  constexpr size_t most_sockets = 58;
  constexpr size_t longest_message = 255;
  std::vector<int> sockets;
  size_t word = 1;
  for (; word < argv.size() && sockets.size() < most_sockets; ++word) {
    const int s = string_to_long(argv[word]);
    // The first word that reads as 0 begins the message: `write 130 131 hello all` gives two
    // sockets and "hello all ". After 58 sockets the rest is message, numbers too.
    if (s == 0) break;
    sockets.push_back(s);
  }
  std::string message;
  for (; word < argv.size(); ++word) message += argv[word] + " ";
  message.resize(std::min(message.size(), longest_message));
  const std::string text =
      strprintf("\n*** message from %s:\n%s\n", host_name ? host_name->c_str() : "", message.c_str());
  for (const int s : sockets) {
    sock_put_string(s, text);
    sock_flush(s);
  }
  return 0;
}

}  // namespace mirt
