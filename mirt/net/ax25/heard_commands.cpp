// The commands for the heard lists and for beacons.

#include <algorithm>
#include <string>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/beacon.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/heard.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t beacon_text_limit = 220;
constexpr size_t beacon_text_storage = 256;

}  // namespace

int ax25_heard_command(Args argv) {
  out_printf("System time: %s", format_ctime(pc::now()).c_str());
  if (argv.size() > 1) {
    iface* const interface = ax25_iface_lookup(argv[1]);
    if (!interface) return -1;
    ax25_heard_show(*interface, true);
    return 0;
  }
  for (Weak<iface> each = iface_list; each; each = each->next) {
    if (ax25_params_of(each.get())) ax25_heard_show(*each, true);
  }
  return 0;
}

int ax25_flush_command(Args) {
  for (Weak<iface> each = iface_list; each; each = each->next) {
    if (ax25_params_of(each.get())) ax25_heard_flush(*each);
  }
  return 0;
}

int ax25_maxheard_command(Args argv) {
  iface* const interface = ax25_iface_lookup(argv[1]);
  if (!interface) return -1;
  if (argv.size() < 3) {
    uint16_t size = interface->heard_size;
    return param_set_unsigned(size, "Maxheard", argv.subspan(1));
  }
  ax25_heard_resize(*interface, static_cast<uint16_t>(string_to_long(argv[2])));
  return 0;
}

int ax25_bc_command(Args argv) {
  for (const std::string& name : argv.subspan(1)) {
    if (iface* interface = ax25_iface_lookup(name)) ax25_send_beacon(*interface);
  }
  return 0;
}

int ax25_bcinterval_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("ID timer %lu/%lu s\n", static_cast<unsigned long>(timer_read_ms(ax25_beacon_timer) / 1000),
               static_cast<unsigned long>(timer_duration_ms(ax25_beacon_timer) / 1000));
    return 0;
  }
  timer_stop(ax25_beacon_timer);
  ax25_beacon_timer.function = ax25_beacon_timer_fired;
  timer_set_ms(ax25_beacon_timer, seconds_to_ms(static_cast<uint32_t>(std::max(string_to_long(argv[1]), 0))));
  timer_start(ax25_beacon_timer);
  return 0;
}

int ax25_bctext_command(Args argv) {
  if (argv.size() < 2) {
    if (!ax25_beacon_text.empty()) out_printf("%s\n", ax25_beacon_text.c_str());
    return 0;
  }
  std::string text;
  for (const std::string& word : argv.subspan(1)) {
    // Room is kept for the word, its space and the closing "\r".
    if (text.size() > beacon_text_limit || text.size() + word.size() + 2 > beacon_text_storage) break;
    text += word + " ";
  }
  // The words without their last space must make at least 3 characters.
  ax25_beacon_text = text.size() <= 3 ? std::string() : text + "\r";
  return 0;
}

}  // namespace mirt
