#include "mirt/options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/getopt.h"
#include "mirt/kernel/text/text.h"
#include "platform/machine.h"

namespace mirt {
namespace {

/// Socket numbers are 16 bits from 128, and the two standing sessions take four.
constexpr int fewest_sockets = 4;
constexpr int most_sockets = 32640;

[[noreturn]] void abort_start() {
  std::fputs("aborted...\a\n", stdout);
  std::fflush(stdout);
  pc::power_off(1);
}

}  // namespace

std::string parse_options(const std::vector<std::string>& arguments) {
  Options options{arguments};
  while (const auto letter = getopt(options, "s:d:be")) {
    switch (*letter) {
      case 's': {
        const std::string_view digits = options.argument;
        const int32_t count = string_to_long(digits);
        const bool is_number = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
        if (!is_number || count < fewest_sockets || count > most_sockets) {
          abort_start();
        }
        socket_count = count;
        break;
      }
      case 'd': set_root_paths(options.argument.c_str()); break;
      // -b and -e choose how a PC drives its screen; here the screen is the terminal's.
      case 'b':
      case 'e': break;
      default: abort_start();
    }
  }
  return options.index < arguments.size() ? arguments[options.index] : node_path(NodePath::autoexec);
}

}  // namespace mirt
