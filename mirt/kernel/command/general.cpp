#include <algorithm>
#include <string>
#include <vector>

#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {

uint8_t escape_char = 27;
uint16_t wrap_column = 70;

int escape_command(Args argv) {
  if (argv.size() >= 2) {
    escape_char = static_cast<uint8_t>(argv[1].empty() ? 0 : argv[1][0]);
    return 0;
  }
  if (escape_char < 32 || escape_char == 127) {
    out_printf("Escape char: CTRL-%c\n", escape_char + 64);
  } else {
    out_printf("Escape char: %c\n", escape_char);
  }
  return 0;
}

int wrap_command(Args argv) { return param_set_ranged(wrap_column, "Wrap", argv, 0, 132); }

int write_command(Args argv) {
  constexpr size_t most_sockets = 58;
  constexpr size_t longest_message = 255;
  std::vector<int> sockets;
  size_t word = 1;
  for (; word < argv.size() && sockets.size() < most_sockets; ++word) {
    const int s = string_to_long(argv[word]);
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
