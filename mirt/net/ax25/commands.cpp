#include "mirt/net/ax25/commands.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ax25/route.h"
#include "mirt/release.h"
#include "platform/clock.h"

namespace mirt {

/// The beacon: its text, with its "\r", and the timer of its round.
std::string ax25_beacon_text;
timer_record ax25_beacon_timer;

namespace {

constexpr size_t beacon_text_limit = 220;
constexpr size_t beacon_text_storage = 256;
constexpr uint16_t paclen_lowest = 3;
constexpr uint16_t paclen_highest = 2048;

/// The interface of the command's first word, and its settings.
struct Target {
  iface* interface = nullptr;
  ax25_params* params = nullptr;
};

Target lookup(Args argv) {
  iface* const interface = ax25_iface_lookup(argv[1]);
  return {interface, ax25_params_of(interface)};
}

/// A parameter of one interface, whose bounds may hang on its other parameters.
template <uint16_t ax25_params::*field>
int ranged(Args argv, const char* label, int (*lowest)(const ax25_params&),
           int (*highest)(const ax25_params&)) {
  const Target target = lookup(argv);
  if (!target.params) return -1;
  return param_set_ranged(target.params->*field, label, argv.subspan(1), lowest(*target.params),
                          highest(*target.params));
}

#define AX25_PARAMETER(function, field, label, low, high)                      \
  int function(Args argv) {                                                    \
    return ranged<&ax25_params::field>(                                        \
        argv, label, [](const ax25_params& p) -> int { return (void)p, low; }, \
        [](const ax25_params& p) -> int { return (void)p, high; });            \
  }

/// The setting is shown and set as its number.
int digipeat_command(Args argv) {
  const Target target = lookup(argv);
  if (!target.params) return -1;
  auto value = static_cast<uint16_t>(target.params->digipeat);
  const int result = param_set_ranged(value, "Digipeat", argv.subspan(1), 0, 2);
  target.params->digipeat = static_cast<Ax25Digipeat>(value);
  return result;
}

AX25_PARAMETER(maxframe_command, maxframe, "Maxframe", 1, 7)
AX25_PARAMETER(paclen_command, paclen, "Paclen", paclen_lowest, paclen_highest)
AX25_PARAMETER(pthresh_command, pthresh, "Pthresh", 0, p.paclen)
AX25_PARAMETER(retry_command, retries, "Retries", 0, 50)
AX25_PARAMETER(t1_command, t1, "T1init", 3, 30)
AX25_PARAMETER(t2_command, t2, "T2init", 0, p.t1 / 2)
AX25_PARAMETER(t3_command, t3, "T3init", 0, 3600)
AX25_PARAMETER(t4_command, t4, "T4init", 2 * p.t1, 20 * p.t1)
AX25_PARAMETER(t5_command, t5, "T5init", 0, p.t2 - 1)
AX25_PARAMETER(t6_command, t6, "T6init", 180, p.t3 - 1)
AX25_PARAMETER(window_command, window, "Axwindow", p.paclen / 2, p.paclen * 8)

#undef AX25_PARAMETER

int t3disc_command(Args argv) {
  const Target target = lookup(argv);
  if (!target.params) return -1;
  int16_t on = static_cast<int16_t>(target.params->t3disc);
  const Weak<iface> interface = target.interface;
  const int result = param_set_bool(on, "T3disc", argv.subspan(1));
  if (interface && argv.size() > 2) interface->ax25->t3disc = static_cast<uint16_t>(on);
  return result;
}

void ax25_send_beacon(iface& interface) {
  if (ax25_beacon_text.empty() || !ax25_params_of(&interface) || !interface.output) return;
  std::array<uint8_t, ax25_address_length> id{};
  ax25_text_to_addr(id, "ID");
  const std::array<uint8_t, ax25_address_length> own = [&] {
    std::array<uint8_t, ax25_address_length> call{};
    std::copy_n(ax25_iface_call(interface), call.size(), call.begin());
    return call;
  }();
  interface.output(interface, id, own, ax25_pid::text, buf_from_data(bytes_of(ax25_beacon_text)));
}

void ax25_beacon_timer_fired() {
  timer_stop(ax25_beacon_timer);
  for (Weak<iface> each = iface_list; each; each = each->next) {
    if (ax25_params_of(each.get())) ax25_send_beacon(*each);
  }
  timer_start(ax25_beacon_timer);
}

int bc_command(Args argv) {
  for (const std::string& name : argv.subspan(1)) {
    if (iface* interface = ax25_iface_lookup(name)) ax25_send_beacon(*interface);
  }
  return 0;
}

int bcinterval_command(Args argv) {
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

int bctext_command(Args argv) {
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

int bud_command(Args argv) {
  std::array<uint8_t, ax25_address_length> call{};
  if (ax25_text_to_addr(call, argv[1]) != 0) {
    out_printf("Invalid call %s\n", argv[1].c_str());
    return 1;
  }
  ax25_ignore_lookup(call.data(), true);
  return 0;
}

int close_command(Args argv) {
  AXCB* const link = ax25_typed_block(argv[1], false);
  return link ? (ax25_close(link), 0) : 1;
}

int reset_command(Args argv) {
  AXCB* const link = ax25_typed_block(argv[1], false);
  return link ? (ax25_reset(link), 0) : 1;
}

int kick_command(Args argv) {
  AXCB* const link = ax25_typed_block(argv[1], true);
  return link ? (ax25_kick(link), 0) : 1;
}

int flush_command(Args) {
  for (Weak<iface> each = iface_list; each; each = each->next) {
    if (ax25_params_of(each.get())) ax25_heard_flush(*each);
  }
  return 0;
}

int maxheard_command(Args argv) {
  iface* const interface = ax25_iface_lookup(argv[1]);
  if (!interface) return -1;
  if (argv.size() < 3) {
    uint16_t size = interface->heard_size;
    return param_set_unsigned(size, "Maxheard", argv.subspan(1));
  }
  ax25_heard_resize(*interface, static_cast<uint16_t>(string_to_long(argv[2])));
  return 0;
}

int mycall_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", ax25_mycall[0] != 0 ? ax25_addr_to_text(ax25_mycall).c_str() : "");
    return 0;
  }
  return ax25_text_to_addr(ax25_mycall, argv[1]) == 0 ? 0 : 1;
}

constexpr command_row<> ax25_commands[] = {
    {"bc", bc_command, as_call, 2, "ax25 bc <iface>"},
    {"bcinterval", bcinterval_command},
    {"bctext", bctext_command},
    {"bud", bud_command, as_call, 2, "ax25 bud <call>"},
    {"close", close_command, as_call, 2, "ax25 close <axcb>"},
    {"digipeat", digipeat_command, as_call, 2, "ax25 digipeat <iface>"},
    {"flush", flush_command},
    {"heard", ax25_heard_command},
    {"kick", kick_command, as_call, 2, "ax25 kick <axcb>"},
    {"maxframe", maxframe_command, as_call, 2, "ax25 maxframe <iface>"},
    {"maxheard", maxheard_command, as_call, 2, "ax25 maxheard <iface>"},
    {"mycall", mycall_command},
    {"paclen", paclen_command, as_call, 2, "ax25 paclen <iface>"},
    {"pthresh", pthresh_command, as_call, 2},
    {"reset", reset_command, as_call, 2, "ax25 reset <axcb>"},
    {"retry", retry_command, as_call, 2, "ax25 retry <iface>"},
    {"route", ax25_route_command},
    {"status", ax25_status_command},
    {"t1", t1_command, as_call, 2, "ax25 t1 <iface>"},
    {"t2", t2_command, as_call, 2, "ax25 t2 <iface>"},
    {"t3", t3_command, as_call, 2, "ax25 t3 <iface>"},
    {"t3disc", t3disc_command, as_call, 2, "ax25 t3disc <iface>"},
    {"t4", t4_command, as_call, 2, "ax25 t4 <iface>"},
    {"t5", t5_command, as_call, 2, "ax25 t5 <iface>"},
    {"t6", release::mirt4 ? Handler<void>() : Handler<void>(t6_command), as_call, 2, "ax25 t6 <iface>"},
    {"window", window_command, as_call, 2, "ax25 window <iface>"},
    {nullptr},
};

}  // namespace

AXCB* ax25_typed_block(const std::string& word, bool listener_too) {
  const auto number = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
  for (AXCB* link = ax25_cb_list; link; link = link->next) {
    if (ptr_to_long(link) != number) continue;
    if (!listener_too && link->state == Ax25State::listen) break;
    return link;
  }
  out_printf("Not a valid control block\n");
  return nullptr;
}

iface* ax25_iface_lookup(const std::string& name) {
  iface* const interface = find_iface_by_name(name);
  if (!interface) {
    out_printf("Interface %s unknown\n", name.c_str());
    return nullptr;
  }
  if (!ax25_params_of(interface)) {
    out_printf("Interface %s not AX25\n", name.c_str());
    return nullptr;
  }
  return interface;
}

int ax25_command(Args argv) { return subcommand_dispatch(ax25_commands, argv); }

}  // namespace mirt
