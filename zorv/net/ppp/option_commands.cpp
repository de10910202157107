/*
 * Lets the operator show and set the LCP and IPCP options of a link. A command picks the local or
 * the remote side and dispatches to a handler, which works on the side's `want` block or its
 * `will` mask. Nothing is negotiated from here: it is `OptionSides::reset` that copies the local
 * `want` into `work`. Where a host name is looked up the handler may wait, so it holds the link
 * weakly and tests it again before writing.
 */
#include "zorv/net/ppp/option_commands.h"

#include <cstdlib>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/net/ppp/link.h"

namespace zorv {
namespace {

/// "<option> allow [on|off]" is about what may be negotiated, not what is wanted.
bool is_allow(Args argv) { return argv.size() > 1 && equal_nocase(argv[1], "allow"); }

// `OptionSides::reset` adds the wanted options to `will`, so an "allow off" outlasts a reset only
// for an option that is not wanted.
int set_allowed(uint16_t& will, uint16_t options, const char* label, Args argv) {
  return param_set_flag_bit(will, options, label, argv.subspan(1));
}

void set_wanted(uint16_t& negotiate, int option, bool on) {
  negotiate = on ? negotiate | option_bit(option) : negotiate & ~option_bit(option);
}

int show(const std::string& text) {
  out_put_string(text + "\n");
  return 0;
}

int refuse(const std::string& text, int result) {
  show(text);
  return result;
}

/// Decimal, hexadecimal after "0x" or octal after "0".
uint32_t parse_number(const std::string& word) {
  // Parsing in 64 bits keeps a mask such as 0xffffffff whole, where a 32-bit parse would stop at
  // 0x7fffffff. A word without digits gives 0.
  return static_cast<uint32_t>(std::strtoll(word.c_str(), nullptr, 0));
}

int lcp_accm_command(Args argv, LcpSide* side) {
  if (is_allow(argv)) return set_allowed(side->will, option_bit(lcp_option::accm), "Allow ACCM", argv);
  if (argv.size() < 2) return show(strprintf("0x%08x", side->want.accm));
  side->want.accm = parse_number(argv[1]);
  // Setting `full_accm` clears the option's bit, so it is not asked for. Another map, 0 included,
  // sets the bit.
  set_wanted(side->want.negotiate, lcp_option::accm, side->want.accm != full_accm);
  return 0;
}

// Changes just the bit. An option that also carries a value, as the magic number does, has to
// store that itself afterwards.
int set_switch(LcpSide& side, int option, const std::string& label, Args argv) {
  if (is_allow(argv)) return set_allowed(side.will, option_bit(option), ("Allow " + label).c_str(), argv);
  return param_set_flag_bit(side.want.negotiate, option_bit(option), label.c_str(), argv);
}

int lcp_acfc_command(Args argv, LcpSide* side) {
  return set_switch(*side, lcp_option::acfc, "Address/Control Field Compression", argv);
}

int lcp_pfc_command(Args argv, LcpSide* side) {
  return set_switch(*side, lcp_option::pfc, "Protocol Field Compression", argv);
}

int lcp_authenticate_command(Args argv, LcpSide* side) {
  if (is_allow(argv))
    return set_allowed(side->will, option_bit(lcp_option::authentication), "Allow Authentication", argv);
  if (argv.size() < 2) return show(side->wants(lcp_option::authentication) ? "Pap" : "None");
  const bool pap = equal_nocase(argv[1], "pap");
  if (!pap && !equal_nocase(argv[1], "none")) return refuse("allow pap none", 1);
  side->want.authentication = pap ? ppp_protocol::pap : 0;
  set_wanted(side->want.negotiate, lcp_option::authentication, pap);
  return 0;
}

int lcp_magic_command(Args argv, LcpSide* side) {
  if (is_allow(argv))
    return set_allowed(side->will, option_bit(lcp_option::magic), "Allow Magic Number", argv);
  if (argv.size() < 2) return show(std::to_string(static_cast<int32_t>(side->want.magic)));
  // A number other than 0 is taken as it is. The words "on" and "off" parse to 0, as a plain 0
  // does, and go on to the switch below.
  if (const uint32_t number = parse_number(argv[1])) {
    side->want.magic = number;
    set_wanted(side->want.negotiate, lcp_option::magic, true);
    return 0;
  }
  if (set_switch(*side, lcp_option::magic, "Magic Number", argv) != 0) return 1;
  // The clock supplies the number: at tick 0x1234 the low four bits are 4, so the shift is 12 and
  // the result 0x1234000. Switching off puts 0 back.
  side->want.magic = side->wants(lcp_option::magic) ? elapsed_ticks << ((elapsed_ticks & 15) + 8) : 0;
  return 0;
}

int lcp_mru_command(Args argv, LcpSide* side) {
  if (is_allow(argv)) return set_allowed(side->will, option_bit(lcp_option::mru), "Allow MRU", argv);
  if (argv.size() < 2) return show(std::to_string(side->want.mru));
  const int mru = parse_decimal(argv[1]);
  if (mru < ppp_smallest_mru || mru > ppp_largest_mru) {
    return refuse(strprintf("MRU %s (%d) out of range %d thru %d", argv[1].c_str(), mru, ppp_smallest_mru,
                            ppp_largest_mru),
                  -1);
  }
  side->want.mru = static_cast<uint16_t>(mru);
  // A peer assumes the default size when none is named, so choosing it clears the bit.
  set_wanted(side->want.negotiate, lcp_option::mru, mru != ppp_default_mru);
  return 0;
}

int lcp_default_command(Args, LcpSide* side) {
  // What "allow" has set in `will` stays as it was.
  side->want = {};
  return 0;
}

constexpr command_row<LcpSide> lcp_option_commands[] = {
    {"accm", lcp_accm_command},       {"acfc", lcp_acfc_command}, {"authenticate", lcp_authenticate_command},
    {"magic", lcp_magic_command},     {"mru", lcp_mru_command},   {"pfc", lcp_pfc_command},
    {"default", lcp_default_command},
};

/// A side, with the link that it is lost with when a name takes time to resolve.
struct IpcpTarget {
  Weak<ppp_control_block> link;
  IpcpSide& side;
};

int ipcp_address_command(Args argv, IpcpTarget* target) {
  IpcpSide& side = target->side;
  if (is_allow(argv)) return set_allowed(side.will, ipcp_option::either_address, "Allow Address", argv);
  if (argv.size() < 2) return show(format_address(side.want.address));
  const uint32_t address = equal_nocase(argv[1], "none") ? 0 : require_host(argv[1]).value_or(0);
  // `require_host` can wait, and `side` is a reference into the link. If the link has gone, a
  // write through it would touch freed memory, so this test comes first.
  if (!target->link) return -1;
  side.want.address = address;
  side.want.negotiate |= ipcp_option::either_address;
  // The flag belongs to the remote address, so a change to the local side leaves it alone.
  if (&side == &target->link->ipcp_data.remote) target->link->ipcp_data.address_is_callers = false;
  return 0;
}

int ipcp_compress_command(Args argv, IpcpTarget* target) {
  IpcpSide& side = target->side;
  if (is_allow(argv))
    return set_allowed(side.will, option_bit(ipcp_option::compression), "Allow Compression", argv);
  if (argv.size() < 2) {
    if (!side.wants(ipcp_option::compression)) return show("None");
    return show(strprintf("TCP header compression enabled; Slots = %d, slot compress = %x",
                          side.want.compression.slots, side.want.compression.slot_flag));
  }
  const bool on = equal_nocase(argv[1], "tcp") || equal_nocase(argv[1], "vj");
  if (!on && !equal_nocase(argv[1], "none")) return refuse("allow tcp none", 1);
  if (on) {
    const int slots = argv.size() > 2 ? parse_decimal(argv[2]) : usual_compression.slots;
    // This comes before the store, so a refusal leaves the old setting, and the slots fit in a
    // byte. "compress tcp 16" stores 16 slots with the usual slot flag.
    if (slots < 1 || slots > UINT8_MAX) return refuse("slots must be in range 1 to 255", 1);
    side.want.compression = {
        usual_compression.protocol, static_cast<uint16_t>(slots),
        argv.size() > 3 ? static_cast<uint8_t>(parse_decimal(argv[3])) : usual_compression.slot_flag};
  }
  set_wanted(side.want.negotiate, ipcp_option::compression, on);
  return 0;
}

int ipcp_default_command(Args, IpcpTarget* target) {
  target->side.want = {};
  return 0;
}

constexpr command_row<IpcpTarget> ipcp_option_commands[] = {
    {"address", ipcp_address_command},
    {"compress", ipcp_compress_command},
    {"default", ipcp_default_command},
};

// The target is held by value for the whole dispatch, so its weak link can still be tested after a
// wait in which the link went away.
int dispatch_ipcp_option(Args argv, IpcpTarget target) {
  return subcommand_dispatch(ipcp_option_commands, argv, &target);
}

}  // namespace

int lcp_local_command(Args argv, ppp_machine* machine) {
  return subcommand_dispatch(lcp_option_commands, argv, &machine->link.lcp_data.local);
}

int lcp_remote_command(Args argv, ppp_machine* machine) {
  return subcommand_dispatch(lcp_option_commands, argv, &machine->link.lcp_data.remote);
}

int ipcp_local_command(Args argv, ppp_machine* machine) {
  return dispatch_ipcp_option(argv, {&machine->link, machine->link.ipcp_data.local});
}

int ipcp_remote_command(Args argv, ppp_machine* machine) {
  return dispatch_ipcp_option(argv, {&machine->link, machine->link.ipcp_data.remote});
}

int ipcp_pool_command(Args argv, ppp_machine* machine) {
  // `machine` is part of the link and can vanish with it during `require_host`, so after that call
  // only this weak reference is used.
  const Weak<ppp_control_block> link = &machine->link;
  if (argv.size() < 2) {
    const uint32_t first = link->ipcp_data.pool_first;
    const uint32_t last = link->ipcp_data.pool_last;
    return show(first == 0 ? "None" : format_address(first) + " thru " + format_address(last));
  }
  const auto first = require_host(argv[1]);
  if (!first || !link) return -1;
  const int count = argv.size() > 2 ? parse_decimal(argv[2]) : 1;
  if (count <= 0) return refuse(strprintf("Pool count %s (%d) must be > 0", argv[2].c_str(), count), -1);
  link->ipcp_data.pool_first = *first;
  // The pool stops at the top of the address space: with a first address of 0xfffffffa and a count
  // of 10, the smaller of 9 and 5 is added, which gives 0xffffffff and does not wrap.
  link->ipcp_data.pool_last = *first + std::min<uint32_t>(count - 1, UINT32_MAX - *first);
  return 0;
}

}  // namespace zorv
