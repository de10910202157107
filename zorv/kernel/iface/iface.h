#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/kernel/command/command.h"
#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/process.h"

namespace zorv {

struct ax25_params;
struct iface;
struct ppp_control_block;
struct tcp_parameters;

/// What kind of frames a link carries, in the numbers that packet drivers use.
enum class LinkClass : uint16_t {
  none = 0,  ///< bare IP, as the node's own datagrams are
  ethernet = 1,
  slip = 6,
  ax25 = 9,
  kiss = 10,
  slfp = 15,
  ppp = 17,
};

namespace iface_flag {
constexpr uint32_t connected_mode = 0x0001;  ///< IP goes over AX.25 links, not in UI frames
constexpr uint32_t convers = 0x0008;
constexpr uint32_t beacon = 0x0010;
constexpr uint32_t mail_beacon = 0x0020;
constexpr uint32_t hidden = 0x0040;
constexpr uint32_t digipeat = 0x0080;
constexpr uint32_t arp_eavesdrop = 0x0100;
constexpr uint32_t arp_poll = 0x0200;
constexpr uint32_t ax25_heard = 0x0400;
constexpr uint32_t ip_heard = 0x0800;
constexpr uint32_t no_ax25_logins = 0x1000;
constexpr uint32_t bbs_only = 0x2000;
constexpr uint32_t users_only = 0x4000;
constexpr uint32_t sysop_only = 0x8000;
}  // namespace iface_flag

/// What `param` can ask of a driver. The first few are KISS command numbers. Any number can be typed.
enum class DriverParam : int {
  data = 0,
  tx_delay = 1,
  persist = 2,
  slot_time = 3,
  tx_tail = 4,
  full_duplex = 5,
  hardware = 6,
  tx_mute = 7,
  dtr = 8,
  rts = 9,
  speed = 10,
  end_delay = 11,
  group = 12,
  idle = 13,
  min = 14,
  max_key = 15,
  wait = 16,
  down = 129,
  up = 130,
  blind = 131,
  receive_mode = 253,
  kiss_return2 = 254,
  kiss_return = 255,
};

/// Sends an IP datagram to the next hop. `tos` is its type-of-service byte: precedence, delay,
/// throughput and reliability. Like all the routines below it returns 0 or -1, and may yield.
using SendRoutine = int (*)(iface& via, Packet datagram, uint32_t gateway, uint8_t tos);

/// Puts the link's header on a packet and sends it. `type` is the EtherType, PID or PPP protocol.
using OutputRoutine = int (*)(iface& via, Bytes destination, Bytes source, uint16_t type, Packet packet);

/// An encapsulation: one row of `iface_types`.
struct iface_type {
  const char* name;
  SendRoutine send = nullptr;
  OutputRoutine output = nullptr;
  std::string (*format_address)(Bytes address) = nullptr;
  bool (*parse_address)(std::string_view text, MutableBytes address) = nullptr;
  LinkClass link_class = LinkClass::none;
  size_t address_length = 0;
};

/// A network attachment. The operator can detach it during any wait, and can give it an encapsulation
/// for which its driver made no address, routine or link block: whoever needs one checks for it.
struct iface {
  std::string name;
  std::string descr;  ///< ends in a newline unless empty
  uint32_t addr = 0;
  uint32_t broadcast = 0;
  uint32_t netmask = 0;
  uint16_t mtu = 0;
  uint32_t flags = 0;
  Weak<iface> forward;  ///< where its output goes instead

  uint16_t trace = 0;
  std::string trace_file;
  Socket trace_socket;

  // The encapsulation's.
  const iface_type* type_row = nullptr;
  LinkClass link_type = LinkClass::none;
  SendRoutine send = nullptr;
  OutputRoutine output = nullptr;
  std::vector<uint8_t> hwaddr;
  Owned<struct ax25_params> ax25_params;
  Owned<tcp_parameters> tcp_params;
  Owned<ppp_control_block> link_block;

  // The driver's.
  int dev = 0;   ///< slot of the serial or packet driver
  int xdev = 0;  ///< slot of the SLIP or KISS framing
  int port = 0;  ///< on a multidrop KISS line
  Weak<process_record> rxproc;
  Weak<process_record> txproc;
  Weak<process_record> supv;
  int (*raw_output)(iface& via, Packet frame) = nullptr;
  /// Sets the parameter, when there is a value, and returns it; -1 for one that the driver lacks.
  int32_t (*ioctl)(iface& self, DriverParam parameter, std::optional<int32_t> value) = nullptr;
  void (*line_change)(iface& self, bool up) = nullptr;
  /// Releases the driver, and detaches the interfaces that stand on this one. Runs under a `NoWait`.
  void (*stop)(iface& self) = nullptr;
  /// The driver's own lines for `ifconfig`.
  std::string (*show)(const iface& self) = nullptr;

  uint32_t ip_sent = 0;
  uint32_t frames_sent = 0;
  uint32_t ip_received = 0;
  uint32_t frames_received = 0;
  uint32_t last_sent = 0;  ///< by `secclock`
  uint32_t last_received = 0;

  Anchor anchor;
};

/// Newest first, so the loopback interface is last. Do not walk it across a wait.
const std::vector<Owned<iface>>& interfaces();

/// The same list in a form that survives waits: skip the entries that have turned null.
std::vector<Weak<iface>> interface_snapshot();

iface& loopback_iface();

/// Puts a record that a driver has filled in into the list.
iface& iface_attach(Owned<iface> record);

/// Takes the interface down and frees it, with all that refers to it. -1 for loopback. Never waits.
int iface_detach(iface& leaving);

iface* find_iface_by_name(std::string_view name);
iface* find_iface_by_address(uint32_t address);

/// For commands: when there is none, also says that the interface is unknown. May wait then.
iface* require_iface(const std::string& name);

/// Picks the first encapsulation whose name begins so, and resets the TCP and AX.25 parameters.
/// -1 when there is none. Never waits.
int set_encapsulation(iface& target, std::string_view name);

/// Counts a frame that a driver is about to send.
void iface_count_sent(iface& via);

int netmask_bit_count(uint32_t mask);

/// The body of a command "word [interface [on|off]]": lists the interfaces that have the flag, shows one
/// interface's, or sets it. May wait.
int param_set_iface_flag(uint32_t mask, Args argv);

}  // namespace zorv
