// `ax25 route`: adding, listing and counting routes, and their hold time.

#include <ctime>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/route.h"

namespace mirt {
namespace {

constexpr uint32_t seconds_a_day = 86400;

std::string call_text(const uint8_t* address) {
  return ax25_addr_to_text(Bytes(address, ax25_address_length));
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

}  // namespace

int ax25_route_command(Args argv) {
  if (argv.size() < 2) return route_stat_command(argv);
  return subcommand_dispatch(route_commands, argv);
}

int ax25_build_path(Args words, const uint8_t* source, ax25_path& path) {
  return build_path(words, source, path);
}

std::string ax25_route_print(ax25_route_entry* entry) { return route_line(entry); }

}  // namespace mirt
