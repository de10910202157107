#pragma once

#include <string>

#include "mirt/kernel/command/command.h"

/// The console's AX.25 commands: `ax25` with its subcommands.
namespace mirt {

struct AXCB;
struct iface;
struct ax25_route_entry;
struct ax25_path;

/// The AX.25 interface of that name; else prints "Interface %s unknown\n" or "Interface %s not AX25\n"
/// and gives null. An interface is an AX.25 one only when it has its AX.25 settings.
iface* ax25_iface_lookup(const std::string& name);

/// The link that a block address typed in hexadecimal names, a listening block only when `listener_too`;
/// else prints "Not a valid control block\n" and gives null.
AXCB* ax25_typed_block(const std::string& word, bool listener_too);

/// The link's path as the detail shows it: "local->" when the local call is not the interface's own,
/// the remote call, then ",digipeater", with "*" after those that have repeated our frames.
std::string ax25_path_text(const AXCB& link);

/// The detail of `ax25 status` for one link.
void show_ax25_control_block(const AXCB& link);

int ax25_command(Args argv);

/// `ax25 status` and `ax25 route`, rows of `ax25_command`.
int ax25_status_command(Args argv);
int ax25_route_command(Args argv);

/// The rows for the heard lists, `ax25 heard [<iface>]` among them, and for beacons.
int ax25_heard_command(Args argv);
int ax25_flush_command(Args argv);
int ax25_maxheard_command(Args argv);
int ax25_bc_command(Args argv);
int ax25_bcinterval_command(Args argv);
int ax25_bctext_command(Args argv);

/// One line of `ax25 route list`: when the route was learned, its interface and its path.
std::string ax25_route_print(ax25_route_entry* entry);

/// Destination, `source`, then up to 8 digipeaters, from the words; v, vi and via are passed over. 1, with
/// "Invalid call %s", "Max 8 digis" or "Missing call" printed, when the path cannot be made.
int ax25_build_path(Args words, const uint8_t* source, ax25_path& path);

}  // namespace mirt
