/*
 * Carries out the subcommands typed after `ax25`, by dispatch through one table of names and
 * handlers. Handlers for an interface turn its name into its settings first, and those for a link
 * turn a typed hexadecimal address into a control block; both lookups print their own message on
 * failure, so the handlers just return a nonzero result. Numeric settings share one template that
 * works out their bounds from the interface's present values. Changes are written straight into
 * the interface's settings, or into the node-wide call.
 */
#include "mirt/net/ax25/commands.h"

#include <cstdlib>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr uint16_t paclen_lowest = 3;
constexpr uint16_t paclen_highest = 2048;

/// The interface of the command's first word, and its settings.
struct Target {
  // Both stay null when the name is unknown or the interface is not AX.25. Handlers test `params`
  // alone, since the lookup has already printed the reason.
  iface* interface = nullptr;
  ax25_params* params = nullptr;
};

// Reads `argv[1]` without a size check, so a handler that calls this needs a table row that asks
// for two words.
Target lookup(Args argv) {
  iface* const interface = ax25_iface_lookup(argv[1]);
  return {interface, ax25_params_of(interface)};
}

/// A parameter of one interface, whose bounds may hang on its other parameters.
template <uint16_t ax25_params::*field>
int ranged(Args argv, const char* label, int (*lowest)(const ax25_params&),
           int (*highest)(const ax25_params&)) {
  // The bounds are taken from the settings as they stand when the command runs, so the order of
  // setting matters. With t1 at 10, t2 may be 0 to 5 and t4 20 to 200; to go beyond that, t1 has
  // to be raised first.
  const Target target = lookup(argv);
  if (!target.params) return -1;
  // Dropping the subcommand's name puts the interface name at index 0 and the new value, if typed,
  // at index 1.
  return param_set_ranged(target.params->*field, label, argv.subspan(1), lowest(*target.params),
                          highest(*target.params));
}

// `low` and `high` are pasted into lambdas whose parameter is `p`, so a bound may be a constant or
// an expression such as `p.paclen`. The lambdas capture nothing, which lets them pass as plain
// function pointers, and `(void)p` quiets the unused warning for constant bounds.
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
  // The setter works on a number, so the enum goes out through a local copy and is cast back after
  // the call, whatever the result. The bounds 0 to 2 limit what can be typed.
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
  // Held weakly across the setter and tested again afterwards, so the store is skipped if the
  // interface has gone in the meantime.
  const Weak<iface> interface = target.interface;
  const int result = param_set_bool(on, "T3disc", argv.subspan(1));
  // Stores only when a value was typed: the words are the subcommand, the interface and then the
  // value, so that takes at least three.
  if (interface && argv.size() > 2) interface->ax25->t3disc = static_cast<uint16_t>(on);
  return result;
}

int bud_command(Args argv) {
  std::array<uint8_t, ax25_address_length> call{};
  // A nonzero result means that the call did not parse; the command then ends before the ignore
  // list is consulted.
  if (ax25_text_to_addr(call, argv[1]) != 0) {
    out_printf("Invalid call %s\n", argv[1].c_str());
    return 1;
  }
  ax25_ignore_lookup(call.data(), true);
  return 0;
}

// A listening block is refused here and in reset, with the same message as an address that matches
// nothing; kick accepts one.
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

int mycall_command(Args argv) {
  if (argv.size() < 2) {
    // A first byte of zero counts as no call set, and an empty line is printed.
    out_printf("%s\n", ax25_mycall[0] != 0 ? ax25_addr_to_text(ax25_mycall).c_str() : "");
    return 0;
  }
  return ax25_text_to_addr(ax25_mycall, argv[1]) == 0 ? 0 : 1;
}

// Handlers in this table that read `argv[1]` unchecked have 2 as their word count, while `mycall`
// has none and checks for itself. In mirt4 the `t6` row keeps its place but has an empty handler.
// The row with a null name ends the table and must stay last.
constexpr command_row<> ax25_commands[] = {
    {"bc", ax25_bc_command, as_call, 2, "ax25 bc <iface>"},
    {"bcinterval", ax25_bcinterval_command},
    {"bctext", ax25_bctext_command},
    {"bud", bud_command, as_call, 2, "ax25 bud <call>"},
    {"close", close_command, as_call, 2, "ax25 close <axcb>"},
    {"digipeat", digipeat_command, as_call, 2, "ax25 digipeat <iface>"},
    {"flush", ax25_flush_command},
    {"heard", ax25_heard_command},
    {"kick", kick_command, as_call, 2, "ax25 kick <axcb>"},
    {"maxframe", maxframe_command, as_call, 2, "ax25 maxframe <iface>"},
    {"maxheard", ax25_maxheard_command, as_call, 2, "ax25 maxheard <iface>"},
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
  // The typed number is only compared with the addresses of links in the list and never turned
  // into a pointer, so a stale or mistyped address cannot be followed. Typing 1f40 looks for a
  // block at 8000.
  for (AXCB* link = ax25_cb_list; link; link = link->next) {
    if (ptr_to_long(link) != number) continue;
    // The address has matched, so no later link can; leaving the loop leads to the common error
    // message.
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
