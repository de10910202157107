// `param` and `mode`, which tune an interface's link.

#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

struct NamedParam {
  const char* name;
  DriverParam parameter;
};

// "Return" stands before "Return2", or it could not be named.
constexpr NamedParam named_params[] = {
    {"Data", DriverParam::data},
    {"TxDelay", DriverParam::tx_delay},
    {"Persist", DriverParam::persist},
    {"SlotTime", DriverParam::slot_time},
    {"TxTail", DriverParam::tx_tail},
    {"FullDup", DriverParam::full_duplex},
    {"Hardware", DriverParam::hardware},
    {"TxMute", DriverParam::tx_mute},
    {"DTR", DriverParam::dtr},
    {"RTS", DriverParam::rts},
    {"Speed", DriverParam::speed},
    {"EndDelay", DriverParam::end_delay},
    {"Group", DriverParam::group},
    {"Idle", DriverParam::idle},
    {"Min", DriverParam::min},
    {"MaxKey", DriverParam::max_key},
    {"Wait", DriverParam::wait},
    {"Down", DriverParam::down},
    {"Up", DriverParam::up},
    {"Blind", DriverParam::blind},
    {"RcvMode", DriverParam::receive_mode},
    {"Return", DriverParam::kiss_return},
    {"Return2", DriverParam::kiss_return2},
};

std::optional<DriverParam> parse_param(std::string_view word) {
  if (word.empty()) return std::nullopt;
  if (is_digit(word[0])) return DriverParam{parse_decimal(word)};
  for (const NamedParam& named : named_params) {
    if (starts_with_nocase(named.name, word)) return named.parameter;
  }
  return std::nullopt;
}

std::string param_name(DriverParam parameter) {
  for (const NamedParam& named : named_params) {
    if (named.parameter == parameter) return named.name;
  }
  return std::to_string(static_cast<int>(parameter));
}

void show_param(DriverParam parameter, int32_t value) {
  out_printf("%s: %ld\n", param_name(parameter).c_str(), long{value});
}

void show_all_params(const Weak<iface>& link) {
  for (const NamedParam& named : named_params) {
    if (!link) return;
    if (named.parameter < DriverParam::tx_delay || named.parameter > DriverParam::wait) continue;
    const int32_t value = link->ioctl(*link, named.parameter, std::nullopt);
    if (value != -1) show_param(named.parameter, value);
  }
}

}  // namespace

int param_command(Args argv) {
  iface* link = require_iface(argv[1]);
  if (!link) return 1;
  if (!link->ioctl) {
    out_put_string("Not supported\n");
    return 1;
  }
  if (argv.size() < 3) {
    show_all_params(link);
    return 0;
  }
  const auto parameter = parse_param(argv[2]);
  if (!parameter) {
    out_printf("Unknown parameter %s\n", argv[2].c_str());
    return 1;
  }
  const auto wanted = argv.size() > 3 ? std::optional(parse_decimal(argv[3])) : std::nullopt;
  const int32_t value = link->ioctl(*link, *parameter, wanted);
  if (value == -1) {
    out_printf("Parameter %s not supported\n", param_name(*parameter).c_str());
    return 1;
  }
  show_param(*parameter, value);
  return 0;
}

int mode_command(Args argv) {
  iface* link = require_iface(argv[1]);
  if (!link) return 1;
  if (argv.size() < 3) {
    out_printf("%s: %s\n", link->name.c_str(),
               link->flags & iface_flag::connected_mode ? "VC mode" : "Datagram mode");
    return 0;
  }
  switch (to_lower(argv[2][0])) {
    case 'c':
    case 'v': link->flags |= iface_flag::connected_mode; return 0;
    case 'd': link->flags &= ~iface_flag::connected_mode; return 0;
    default: out_printf("Usage: %s [vc | datagram]\n", argv[0].c_str()); return 1;
  }
}

}  // namespace zorv
