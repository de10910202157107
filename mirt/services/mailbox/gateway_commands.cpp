// The mailbox's gateway commands: each opens a connection onward, AX.25 or TCP, for the routine that
// joins the user to it.

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"
#include "mirt/services/mailbox/gateway.h"
#include "mirt4/axip.h"

namespace mirt {
namespace {

constexpr int address_length = 16;

constexpr uint16_t telnet_port = 23;
constexpr uint16_t finger_port = 79;
constexpr uint16_t chat_port = 87;
constexpr uint16_t convers_port = 3600;

constexpr size_t chat_text_limit = 80;
constexpr size_t finger_text_limit = 80;
constexpr size_t convers_text_limit = 40;

std::string peer_text(int s) {
  socket_address peer;
  int length = address_length;
  if (sock_get_peer_name(s, &peer, &length) != 0 || length == 0) return "";
  return sock_address_text(peer);
}

std::string cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

/// A TCP gateway. Only a `telnet` that the user typed needs the right to reach hosts beyond the node.
int telnet_gateway(mbox_session& record, const std::string& host, uint16_t port, int channel, bool checked) {
  socket_address target;
  target.port = port;
  target.address = lookup_host_address(host);
  if (target.address == 0) {
    out_printf("Unknown host %s\n", host.c_str());
    record.gateway_text.clear();
    return 0;
  }
  if (checked && !(record.permissions & permit_telnet_gateway) && !find_iface_by_address(target.address)) {
    record.gateway_text.clear();
    return -3;
  }
  Socket gateway = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!gateway) {
    out_put_string("Can't create socket\n");
    record.gateway_text.clear();
    return 0;
  }
  if (port == chat_port) {
    const std::string from = peer_text(record.socket);
    record.gateway_text = cut(strprintf("*** Incoming call from %s@%s ***\n", record.name.c_str(),
                                        from.empty() ? host_text().c_str() : from.c_str()),
                              chat_text_limit);
  }
  if (port == convers_port) {
    if (record.gateway_text.empty())
      record.gateway_text = strprintf("/n %s %d\n", record.name.c_str(), channel);
    record.state = mbox_state::convers;
  }
  return mbox_gateway(record, std::move(gateway), &target, address_length);
}

/// mirt4 refuses a connect to any of the node's own calls, those of its AX.25-over-IP interfaces too.
bool is_own_call(const uint8_t* call) {
  if (ax25_addr_equal(call, ax25_mycall.data())) return true;
  if constexpr (release::mirt4) return axip_is_own_call(call) != 0;
  return false;
}

/// The interface that the first word names, if it names one; false after the reason when that is no
/// AX.25 interface.
bool named_interface(Args argv, iface*& named) {
  named = argv.size() > 1 ? find_iface_by_name(argv[1]) : nullptr;
  if (named && !ax25_params_of(named)) {
    out_printf("Interface %s not AX25\n", argv[1].c_str());
    return false;
  }
  return true;
}

/// The typed path with the digipeaters of a route and its interface, which the link opened next
/// follows; the interface's call goes in the source slot and the path into the route table. False
/// after the reason.
bool connect_path(Args calls, iface* named, AXCB& link) {
  ax25_path typed;
  if (ax25_build_path(calls, ax25_mycall.data(), typed) != 0) return false;
  if (release::mirt4 && is_own_call(typed.address(0))) {
    out_printf("Invalid call %s\n", ax25_addr_to_text(Bytes(typed.address(0), ax25_address_length)).c_str());
    return false;
  }
  ax25_cb_set_path(link, named, typed, false, false);
  iface* const interface = link.interface.get();
  if (!interface) {
    out_put_string("No specified iface\n");
    return false;
  }
  ax25_addr_copy(link.path.address(1), ax25_iface_call(*interface));
  ax25_route_store_path(link.path, *interface, false);
  return true;
}

/// The link goes out under the user's own call, so that the far station knows who is calling; a record
/// without a name uses the interface's.
socket_address gateway_local_address(const mbox_session& record, const iface& interface) {
  socket_address local{.family = sock_family::ax25};
  if (record.name.empty()) {
    std::copy_n(ax25_iface_call(interface), local.callsign.size(), local.callsign.begin());
  } else {
    local.callsign = record.user_address;
  }
  return local;
}

int ax25_gateway(Args argv, mbox_session& record) {
  if (!(record.permissions & permit_ax25_gateway)) return -3;
  iface* named = nullptr;
  if (!named_interface(argv, named)) return 0;
  AXCB scratch;
  if (!connect_path(argv.subspan(named ? 2 : 1), named, scratch)) return 0;
  const iface& interface = *scratch.interface.get();
  Socket gateway = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  if (!gateway) {
    out_put_string("Can't create socket\n");
    return 0;
  }
  socket_address peer{.family = sock_family::ax25};
  std::copy_n(scratch.path.address(0), peer.callsign.size(), peer.callsign.begin());
  peer.iface = interface.name.substr(0, 7);
  record.gateway_text.clear();
  const socket_address local = gateway_local_address(record, interface);
  sock_bind(gateway, &local, address_length);
  return mbox_gateway(record, std::move(gateway), &peer, address_length);
}

}  // namespace

int mbox_chat_command(Args argv, mbox_session* record) {
  if (argv.size() > 1) return ax25_gateway(argv, *record);
  if (!mbox_attended) {
    out_printf("OP is absent, pse leave msg with \"s %s\"\n", to_lower(mbox_node_name()).c_str());
    return 0;
  }
  return telnet_gateway(*record, mbox_remote_host ? *mbox_remote_host : host_text(), chat_port, 0, false);
}

int mbox_telnet_command(Args argv, mbox_session* record) {
  const uint16_t port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : telnet_port;
  const int channel = argv.size() > 3 ? string_to_long(argv[3]) : 0;
  return telnet_gateway(*record, argv[1], port, channel, true);
}

int mbox_finger_command(Args argv, mbox_session* record) {
  if (argv.size() > 2) {
    out_put_string("Usage: finger <user[@host]|@host>\n");
    return 0;
  }
  const std::string query = argv.size() > 1 ? argv[1] : std::string();
  const size_t at = query.find('@');
  const std::string user = query.substr(0, at);
  const std::string host = at == std::string::npos ? host_text() : query.substr(at + 1);
  record->gateway_text = cut(user + "\n", finger_text_limit);
  return telnet_gateway(*record, host, finger_port, 0, false);
}

int mbox_convers_command(Args argv, mbox_session* record) {
  const std::string channel = argv.size() > 1 ? argv[1] : std::string("0");
  record->gateway_text =
      cut(strprintf("/n %s %s\n", record->name.c_str(), channel.c_str()), convers_text_limit);
  return telnet_gateway(*record, host_text(), convers_port, 0, false);
}

}  // namespace mirt
