#include "mirt/net/ax25/commands.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/text.h"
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
constexpr uint32_t seconds_a_day = 86400;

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

/// The block that a typed address names, or null with the message.
AXCB* typed_block(const std::string& word, bool listener_too) {
  const auto number = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
  for (AXCB* link = ax25_cb_list; link; link = link->next) {
    if (ptr_to_long(link) != number) continue;
    if (!listener_too && link->state == Ax25State::listen) break;
    return link;
  }
  out_printf("Not a valid control block\n");
  return nullptr;
}

int close_command(Args argv) {
  AXCB* const link = typed_block(argv[1], false);
  return link ? (ax25_close(link), 0) : 1;
}

int reset_command(Args argv) {
  AXCB* const link = typed_block(argv[1], false);
  return link ? (ax25_reset(link), 0) : 1;
}

int kick_command(Args argv) {
  AXCB* const link = typed_block(argv[1], true);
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

std::string call_text(const uint8_t* address) {
  return ax25_addr_to_text(Bytes(address, ax25_address_length));
}

std::string timer_text(const timer_record& timer, bool shown) {
  return timer_running(timer) && shown ? strprintf("%ld", static_cast<long>(timer_read_ms(timer) / 1000))
                                       : "-";
}

long seconds_of(const timer_record& timer) { return static_cast<long>(timer_duration_ms(timer) / 1000); }

std::string seq_line(int seq, size_t bytes) {
  return strprintf("           Seq %3d: %3d bytes\n", seq, static_cast<int>(bytes));
}

std::string link_detail(const AXCB& link) {
  const char* const iface_name = link.interface ? link.interface->name.c_str() : "???";
  auto yes = [](bool flag) { return flag ? "Yes" : "No"; };
  std::string text = strprintf("Path: %s\nIface: %s  State: %s  DAMA: %s\n", ax25_path_text(link).c_str(),
                               iface_name, ax25_state_name(link.state), yes(link.dama));
  text += strprintf("Closed: %-5sPolling: %-5sREJsent: %-5sRNRsent: %-6sRNRrecv: ", yes(link.closed),
                    yes(link.polling), yes(link.rej_sent), yes(link.rnr_sent));
  text += link.peer_busy_since != 0
              ? strprintf("%ld sec",
                          static_cast<long>(pc::now() - static_cast<std::time_t>(link.peer_busy_since)))
              : std::string("No");
  text += strprintf("\nCWind: %-6dRetry: %-7dUnack: %-7dSRT: %2ld sec    Mdev: %2ld sec\nT1: ", link.window,
                    link.retries, link.unack, static_cast<long>(link.srt / 1000),
                    static_cast<long>(link.mdev / 1000));
  text += timer_text(link.t1, true) + strprintf("/%ld sec  T2: ", seconds_of(link.t1));
  text += timer_text(link.t2, true) + strprintf("/%ld sec  T3: ", seconds_of(link.t2));
  text += timer_text(link.t3, true) + strprintf("/%ld sec  T4: ", seconds_of(link.t3));
  text += timer_text(link.t4, true) + strprintf("/%ld sec  T5: ", seconds_of(link.t4));
  if constexpr (release::mirt4) {
    text += timer_text(link.t5, true) + strprintf("/%ld sec\n", seconds_of(link.t5));
  } else {
    text += timer_text(link.t5, true) + strprintf("/%ld sec\nT6: ", seconds_of(link.t5));
    text += timer_text(link.t6, link.dama) + strprintf("/%ld sec\n", seconds_of(link.t6));
  }
  if (link.receive_count != 0) text += strprintf("Rcv queue: %d\n", static_cast<int>(link.receive_count));
  std::string held;
  for (int step = 1; step < 8; ++step) {
    const int seq = (link.vr + step) % 8;
    if (link.slots[seq]) held += seq_line(seq, link.slots[seq].length());
  }
  if (!held.empty()) text += "Reassembly queue:\n" + held;
  if (const size_t waiting = ax25_send_queue_bytes(link); waiting != 0) {
    text += strprintf("Snd queue: %d\n", static_cast<int>(waiting));
  }
  if (!link.resend_queue.empty()) {
    text += "Resend queue:\n";
    int seq = (link.vs - link.unack + 8) % 8;
    for (const Packet& frame : link.resend_queue) {
      text += seq_line(seq, frame.length());
      seq = (seq + 1) % 8;
    }
  }
  return text;
}

size_t first_chain_bytes(const Ax25Pieces& queue) { return queue.empty() ? 0 : queue.front().data.length(); }

int status_command(Args argv) {
  // The text is made before any of it is printed: a link may go while the output waits.
  std::string text;
  if (argv.size() < 2) {
    text = "&AXCB    Rcv-Q Snd-Q  Local     Remote    Iface     State\n";
    for (const AXCB* link = ax25_cb_list; link; link = link->next) {
      if (link->state == Ax25State::listen) {
        text += strprintf("%8lx%54s\n", static_cast<unsigned long>(ptr_to_long(link)), "Listen (S)");
        continue;
      }
      text +=
          strprintf("%8lx%6d%6d  %-10s", static_cast<unsigned long>(ptr_to_long(link)),
                    static_cast<int>(first_chain_bytes(link->receive_queue)),
                    static_cast<int>(first_chain_bytes(link->send_queue)), call_text(link->local()).c_str());
      text +=
          strprintf("%-10s%-10s%s\n", call_text(link->remote()).c_str(),
                    link->interface ? link->interface->name.c_str() : "???", ax25_state_name(link->state));
    }
  } else {
    const AXCB* const link = typed_block(argv[1], true);
    if (!link) return 1;
    if (link->state == Ax25State::listen) return 0;
    text = strprintf("&AXCB %lx  &Peer %lx\n", static_cast<unsigned long>(ptr_to_long(link)),
                     static_cast<unsigned long>(link->peer ? ptr_to_long(link->peer) : 0));
    text += link_detail(*link);
  }
  out_printf("%s", text.c_str());
  return 0;
}

/// Destination, source, then the digipeaters, from the words: the words v, vi and via are passed over.
/// 1, with the message, when the path cannot be made.
int build_path(Args words, const uint8_t* source, ax25_path& path) {
  std::vector<std::array<uint8_t, ax25_address_length>> calls;
  for (const std::string& word : words) {
    if (word == "v" || word == "vi" || word == "via") continue;
    std::array<uint8_t, ax25_address_length> call{};
    if (ax25_text_to_addr(call, word) != 0) {
      out_printf("Invalid call %s\n", word.c_str());
      return 1;
    }
    if (calls.size() > ax25_max_digipeaters) {
      out_printf("Max 8 digis\n");
      return 1;
    }
    calls.push_back(call);
  }
  if (calls.empty()) {
    out_printf("Missing call\n");
    return 1;
  }
  path = {};
  std::array<uint8_t, ax25_address_length> station{};
  ax25_addr_copy(station.data(), calls[0].data());
  path.push(station.data());
  ax25_addr_copy(station.data(), source);
  path.push(station.data());
  for (size_t i = 1; i < calls.size(); ++i) {
    ax25_addr_copy(station.data(), calls[i].data());
    path.push(station.data());
  }
  path.mark_end();
  return 0;
}

int route_add_command(Args argv) {
  size_t at = 1;
  bool permanent = false;
  if (at < argv.size() && argv[at] == "permanent") {
    permanent = true;
    ++at;
  }
  if (at >= argv.size()) {
    out_printf("Usage: ax25 route add [permanent] <iface> <path>\n");
    return 1;
  }
  iface* const interface = ax25_iface_lookup(argv[at]);
  if (!interface) return 1;
  ++at;
  if (at < argv.size() && argv[at] == "default") {
    ax25_default_iface = interface;
    return 0;
  }
  const Weak<iface> kept = interface;
  ax25_path path;
  if (build_path(argv.subspan(at), ax25_iface_call(*interface), path) != 0) return 1;
  if (kept) ax25_route_store_path(path, *kept, permanent);
  return 0;
}

int route_hold_command(Args argv) {
  auto days = static_cast<uint16_t>(ax25_route_holdtime / seconds_a_day);
  const int result = param_set_ranged(days, "Holdtime (days)", argv, 1, 120);
  if (result == 0 && argv.size() > 1) ax25_route_holdtime = days * seconds_a_day;
  return result;
}

/// The station heard directly, at the end of the entry's chain, and the chain itself.
iface* chain_iface(ax25_route_entry* entry, std::array<ax25_route_entry*, ax25_route_walk_limit>& chain,
                   size_t& length) {
  length = ax25_route_chain(entry, chain);
  return length != 0 ? chain[length - 1]->interface : nullptr;
}

std::string route_line(ax25_route_entry* entry) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<ax25_route_entry*, ax25_route_walk_limit> chain{};
  size_t length = 0;
  const iface* const interface = chain_iface(entry, chain, length);
  const std::time_t when = entry->time;
  std::tm utc{};
  if (const std::tm* broken = std::gmtime(&when)) utc = *broken;
  std::string path = call_text(entry->call.data());
  for (size_t i = length; i-- > 1;)
    path += (i == length - 1 ? " via " : ",") + call_text(chain[i]->call.data());
  return strprintf("%2d-%.3s  %02d:%02d  %-9s  %c %s\n", utc.tm_mday, months[utc.tm_mon % 12], utc.tm_hour,
                   utc.tm_min, interface ? interface->name.c_str() : "???", entry->permanent ? '*' : ' ',
                   path.c_str());
}

int route_list_command(Args argv) {
  std::string text = "Date    GMT    Interface  P Path\n";
  if (argv.size() < 2) {
    for (ax25_route_entry* bucket : ax25_route_table) {
      for (ax25_route_entry* entry = bucket; entry; entry = entry->next) text += route_line(entry);
    }
  } else {
    for (const std::string& word : argv.subspan(1)) {
      std::array<uint8_t, ax25_address_length> call{};
      ax25_route_entry* const entry =
          ax25_text_to_addr(call, word) == 0 ? ax25_route_lookup(call.data(), false) : nullptr;
      text += entry ? route_line(entry) : strprintf("*** no route to %s\n", word.c_str());
    }
  }
  out_printf("%s", text.c_str());
  return 0;
}

int route_stat_command(Args) {
  std::vector<std::pair<iface*, int>> counts;
  for (iface* each = iface_list; each; each = each->next) {
    if (ax25_params_of(each)) counts.emplace_back(each, 0);
  }
  int total = 0;
  for (ax25_route_entry* bucket : ax25_route_table) {
    for (ax25_route_entry* entry = bucket; entry; entry = entry->next) {
      std::array<ax25_route_entry*, ax25_route_walk_limit> chain{};
      size_t length = 0;
      const iface* const interface = chain_iface(entry, chain, length);
      for (auto& [counted, count] : counts) count += counted == interface ? 1 : 0;
      ++total;
    }
  }
  std::string text = "Interface  Count\n";
  for (const auto& [interface, count] : counts) {
    if (count == 0) continue;
    text += strprintf("%c %-7s  %5d\n", interface == ax25_default_iface ? '*' : ' ', interface->name.c_str(),
                      count);
  }
  text += strprintf("  total    %5d\n", total);
  out_printf("%s", text.c_str());
  return 0;
}

constexpr command_row<> route_commands[] = {
    {"add", route_add_command, as_call, 3, "ax25 route add [permanent] <iface> <path>"},
    {"hold", route_hold_command},
    {"list", route_list_command},
    {"stat", route_stat_command},
    {nullptr},
};

int route_command(Args argv) {
  if (argv.size() < 2) return route_stat_command(argv);
  return subcommand_dispatch(route_commands, argv);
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
    {"route", route_command},
    {"status", status_command},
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

std::string ax25_path_text(const AXCB& link) {
  if (link.path.length == 0) return "";
  std::string text;
  const iface* const interface = link.interface.get();
  if (!interface || !ax25_addr_equal(link.local(), ax25_iface_call(*interface))) {
    text = call_text(link.local()) + "->";
  }
  text += call_text(link.remote());
  for (size_t i = 2; i < link.path.addresses(); ++i) {
    text += "," + call_text(link.path.address(i));
    if (link.path.repeated(i)) text += "*";
  }
  return text;
}

int ax25_build_path(Args words, const uint8_t* source, ax25_path& path) {
  return build_path(words, source, path);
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

std::string ax25_route_print(ax25_route_entry* entry) { return route_line(entry); }

void show_ax25_control_block(const AXCB& link) { out_put_string(link_detail(link)); }

}  // namespace mirt
