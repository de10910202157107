// The operator's presence: attended, the bell and the console's message of the day.

#include "mirt/services/chat/chat.h"

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/console/screen.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {

uint16_t bell_count = 2;
std::string console_motd;

namespace {

constexpr size_t motd_limit = 85;
constexpr size_t motd_last_word = 80;

}  // namespace

int attended_command(Args argv) { return param_set_bool(ax25_attended, "Attended", argv); }

int bell_command(Args argv) { return param_set_ranged(bell_count, "Bell", argv, 0, 10); }

int motd_command(Args argv) {
  if (argv.size() < 2 && !console_motd.empty()) {
    out_put_string(console_motd);
    return 0;
  }
  std::string text;
  for (size_t i = 1; i < argv.size(); ++i) {
    text += argv[i];
    if (text.size() > motd_last_word) break;
    text += ' ';
  }
  if (text.size() < 3) {
    text.clear();
  } else {
    text += '\n';
  }
  if (text.size() > motd_limit) text.resize(motd_limit);
  console_motd = std::move(text);
  return 0;
}

void bell_ring(int count) {
  for (int i = 0; i < count; ++i) {
    screen_write("\a");
    proc_yield();
  }
}

}  // namespace mirt
