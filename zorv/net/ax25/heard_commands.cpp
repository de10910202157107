// The commands for the heard lists and for beacons.

#include <algorithm>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/beacon.h"
#include "zorv/net/ax25/heard.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/net/ax25/subcommands.h"

namespace zorv {
namespace {

int show_list(Args argv, std::string (*of_all)(), std::string (*of_one)(const iface&)) {
  if (argv.size() < 2) {
    out_put_string(of_all());
    return 0;
  }
  const iface* port = require_iface(argv[1]);
  if (!port) return 1;
  if (!is_ax25(*port)) {
    out_printf("Interface %s not AX.25\n", argv[1].c_str());
    return 1;
  }
  out_put_string(port->flags & iface_flag::ax25_heard ? of_one(*port) : "not active\n");
  return 0;
}

}  // namespace

int ax25_heard_command(Args argv) { return show_list(argv, ax25_heard_text, ax25_heard_text); }
int ax25_dest_command(Args argv) { return show_list(argv, ax25_dest_text, ax25_dest_text); }

int ax25_filter_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Usage: ax25 filter <0|1|2|3>\n");
    return 1;
  }
  param_set_int(ax25_heard_settings.heard_filter, "ax25 heard filter", argv);
  const auto state = [](int bit) { return ax25_heard_settings.heard_filter & bit ? "disabled" : "enabled"; };
  out_printf("Callsign logging by source %s, by destination %s\n", state(heard_filter_bit::sources),
             state(heard_filter_bit::destinations));
  return 0;
}

int ax25_flush_command(Args) {
  ax25_heard_flush();
  return 0;
}

int ax25_hsize_command(Args argv) {
  if (argv.size() > 1) ax25_heard_flush();
  return param_set_int(ax25_heard_settings.hsize, "Max ax-heard", argv);
}

int ax25_bc_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("you need to specify an interface\n");
    return 1;
  }
  iface* port = require_iface(argv[1]);
  if (!port) return 1;
  if (!is_ax25(*port)) {
    out_printf("not an AX.25 interface\n");
    return 1;
  }
  ax25_send_beacon(*port);
  timer_start(ax25_beacon_timer);
  return 0;
}

int ax25_bcinterval_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Broadcast timer %u/%u seconds\n", timer_read_ms(ax25_beacon_timer) / 1000,
               timer_duration_ms(ax25_beacon_timer) / 1000);
    return 0;
  }
  const int64_t ms = int64_t{1000} * parse_decimal(argv[1]);
  timer_start_ms(ax25_beacon_timer, static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX)));
  return 0;
}

int ax25_bctext_command(Args argv) {
  auto& text = ax25_settings.defaults.bctext;
  if (argv.size() < 2) {
    out_put_string(text ? "Broadcast text: " + *text + "\n" : "not set\n");
    return 0;
  }
  text = argv[1];
  for (const auto& port : interfaces()) {
    if (is_ax25(*port) && !port->ax25_params->bctext) port->ax25_params->bctext = text;
  }
  return 0;
}

}  // namespace zorv
