// One key asked of the user, with the far end's echo off, for the questions of the areas.

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/services/areas/areas.h"

namespace mirt {
namespace {

constexpr int telnet_iac = 255;
constexpr int telnet_will = 251;
constexpr int telnet_dont = 254;
constexpr std::string_view will_echo("\xff\xfb\x01", 3);
constexpr std::string_view wont_echo("\xff\xfc\x01", 3);

/// One byte of the input, telnet commands skipped; -1 when the connection ended.
int key_of(int in) {
  for (;;) {
    const int c = sock_get_char(in);
    if (c != telnet_iac) return c;
    const int command = sock_get_char(in);
    if (command == -1) return -1;
    if (command >= telnet_will && command <= telnet_dont) sock_get_char(in);
  }
}

}  // namespace

int mbox_prompt_key(const char* prompt, bool discard) {
  const int in = current_process->input;
  const int out = current_process->output;
  if (discard) mbox_drop_input(in);
  const std::string text = prompt ? prompt : "Hit enter to continue";
  sock_put_string(out, text);
  sock_put_string(out, will_echo);
  sock_flush(out);
  const int in_mode = sock_set_mode(in, sock_mode::binary);
  const int out_mode = sock_set_mode(out, sock_mode::binary);
  const int c = key_of(in);
  sock_set_mode(in, in_mode);
  sock_set_mode(out, out_mode);
  std::string erase;
  for (size_t i = 0; i < text.size(); ++i) erase += "\b \b";
  sock_put_string(out, erase);
  sock_put_string(out, wont_echo);
  sock_flush(out);
  return c;
}

}  // namespace mirt
