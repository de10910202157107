// The commands that open a terminal session to another station, and the settings of telnet sessions.

#include "mirt/services/telnet/commands.h"

#include <optional>

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/ip.h"
#include "mirt/services/telnet/relay.h"

namespace mirt {
namespace {

// The length given to `sock_connect` with an internet address; `connect_command` passes the same
// number for its AX.25 address.
constexpr int address_length = 16;

/// Waits for the operator, then gives the row back.
void abandon(session_entry* session) {
  wait_for_enter(nullptr, true);
  session_free(session);
}

}  // namespace

// Returns only when the session is over, since `telnet_connect` runs it to its end. Its order
// matters: the session comes first so that the lookup's messages have a place to appear, and the
// socket is made only once an address is known.
int client_session_open(std::string_view name, SessionType type, uint16_t port, bool split, bool announce,
                        bool own_address) {
  session_entry* const session = session_create(name, type, split, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  socket_address target;
  target.port = port;
  if (own_address) {
    target.address = ip_address;
  } else {
    if (announce) out_printf("Resolving %s... ", session->name.c_str());
    target.address = lookup_host_address(session->name);
    // Address 0 stands for a failed lookup, so it is never used as a target.
    if (target.address == 0) {
      out_printf("Unknown host %s\n", session->name.c_str());
      abandon(session);
      return 1;
    }
  }
  session->network = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!session->network) {
    out_put_string("Can't create socket\n");
    abandon(session);
    return 1;
  }
  // A nonzero result leaves the session to this function; after 0 it is already freed, so nothing
  // here may use it.
  if (telnet_connect(session, &target, address_length) != 0) {
    abandon(session);
    return 1;
  }
  return 0;
}

// Without a port argument the port is 23 and the split flag is off. With "87", the port
// `chat_command` uses, or "3600" the flag is on.
int telnet_command(Args argv) {
  const uint16_t port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : 23;
  const bool split = argv.size() > 2 && (port == 87 || port == 3600);
  return client_session_open(to_lower(argv[1]), SessionType::telnet, port, split, true, false);
}

int chat_command(Args argv) {
  return client_session_open(to_lower(argv[1]), SessionType::telnet, 87, true, true, false);
}

// "LocBBS" is a session name and is not looked up, because the last argument selects `ip_address`
// as the target. That address must be set first, hence the test for 0.
int bbs_command(Args) {
  if (ip_address == 0) {
    out_put_string("IP adress not set\n");
    return -1;
  }
  return client_session_open("LocBBS", SessionType::telnet, 23, true, false, true);
}

namespace {

/// The station that the typed calls name, on the interface that the link will use. The typed path, with the
/// digipeaters of a route and its interface, is stored as the route, so that the link opened next follows it.
/// Nothing when the calls do not make a path or no interface is known.
std::optional<socket_address> called_station(Args calls, iface* named) {
  ax25_path typed;
  if (ax25_build_path(calls, ax25_mycall.data(), typed) != 0) return std::nullopt;
  // A control block used only to work out path and interface; it ends with this function, and the
  // result lives on in the stored route and the returned address.
  AXCB scratch;
  ax25_cb_set_path(scratch, named, typed, false, false);
  iface* const interface = scratch.interface.get();
  if (!interface) {
    out_printf("No specified iface\n");
    return std::nullopt;
  }
  // Position 1 of the path is the source. It gets the interface's call in place of `ax25_mycall`,
  // and must do so before the store below.
  ax25_addr_copy(scratch.path.address(1), ax25_iface_call(*interface));
  ax25_route_store_path(scratch.path, *interface, false);
  socket_address peer{.family = sock_family::ax25};
  std::copy_n(scratch.path.address(0), peer.callsign.size(), peer.callsign.begin());
  // At most seven characters of the interface name go into the address.
  peer.iface = interface->name.substr(0, 7);
  return peer;
}

}  // namespace

int connect_command(Args argv) {
  size_t at = 1;
  // A first argument that matches no interface is left in place as the start of the calls: `at`
  // stays 1 and `named` stays null, so the interface must come from the route.
  iface* named = find_iface_by_name(argv[1]);
  if (named) {
    if (!ax25_params_of(named)) {
      out_printf("Interface %s not AX25\n", argv[1].c_str());
      return 1;
    }
    ++at;
  }
  const std::optional<socket_address> peer = called_station(argv.subspan(at), named);
  if (!peer) return 1;
  session_entry* const session = session_create(
      ax25_addr_to_text(Bytes(peer->callsign.data(), peer->callsign.size())), SessionType::ax25, true, true);
  if (!session) {
    out_printf("Too many sessions\n");
    return 1;
  }
  session->network = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  // A failed connect leaves the socket in the session, so the next test can tell the two failures
  // apart.
  if (!session->network || telnet_connect(session, &*peer, 16) != 0) {
    if (!session->network) out_printf("Can't create socket\n");
    wait_for_enter(nullptr, true);
    session_free(session);
    return 1;
  }
  return 0;
}

int echo_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Echo %s\n", echo_setting ? "refuse" : "accept");
    return 0;
  }
  switch (to_lower(argv[1].empty() ? '\0' : argv[1][0])) {
    case 'a': echo_setting = 0; return 0;
    case 'r': echo_setting = 1; return 0;
    default: out_put_string("Usage: echo <refuse|accept>\n"); return -1;
  }
}

// Stores the setting for sessions connected later; a running one keeps the copy in its `eol_null`.
// As with `echo_command`, the first letter decides, so "null" and "N" both give 1.
int eol_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Eol %s\n", eol_setting ? "null" : "standard");
    return 0;
  }
  switch (to_lower(argv[1].empty() ? '\0' : argv[1][0])) {
    case 's': eol_setting = 0; return 0;
    case 'n': eol_setting = 1; return 0;
    default: out_put_string("Usage: eol <standard|null>\n"); return -1;
  }
}

}  // namespace mirt
