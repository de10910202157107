#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/weak.h"
#include "platform/drive.h"

/// Network interfaces: one record for each attachment of the node, on one list. Attaching puts a new
/// one at the front, so the list ends with the two that exist from start-up, "loopback" and "encap".
///
/// The operator can detach an interface during any wait: whoever holds one across a wait holds it in a
/// `Weak`.
namespace mirt {

/// What a queued packet is, and so which input routine takes it and which dumper traces it. A packet
/// driver may report a class not named here; its packets are traced and then freed.
enum class LinkClass : uint16_t {
  ip = 0,  ///< bare IP, as the node's own datagrams are
  ethernet = 1,
  serial_ip = 6,
  ax25 = 9,
  kiss = 10,
  ip_too = 15,
};

struct ax25_params;
struct iface;
struct process_record;

/// Sends an IP datagram to the next hop, with the link's view of its type of service. Returns 0 or -1,
/// and may yield.
using SendRoutine = int (*)(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay,
                            int throughput, int reliability);

/// Sends a frame to a link address, from a link address, with the link's protocol number.
using OutputRoutine = int (*)(iface& via, Bytes destination, Bytes source, int protocol, Packet data);

/// Hands a finished frame to the driver.
using RawOutputRoutine = int (*)(iface& via, Packet frame);

/// One encapsulation: what an interface of this type sends with, how its link address reads, and the
/// class of what it takes in.
struct iface_type {
  const char* name;  ///< null ends the table
  SendRoutine send = nullptr;
  OutputRoutine output = nullptr;
  std::string (*format_address)(Bytes address) = nullptr;
  int (*parse_address)(MutableBytes address, std::string_view text) = nullptr;  ///< 0 or -1
  LinkClass link_class = LinkClass::ip;
  uint16_t address_length = 0;
};

struct iface {
  iface* next = nullptr;
  std::string name;
  LinkClass link_class =
      LinkClass::ip;                 ///< of its received packets, which picks their input routine and dumper
  const iface_type* type = nullptr;  ///< null until an encapsulation is set
  uint32_t address = 0;              ///< host order
  uint32_t broadcast = 0;
  uint32_t netmask = 0;
  /// The `param` command's hook, for drivers that take settings.
  int (*parameter)(iface& self, Args argv) = nullptr;
  SendRoutine send = nullptr;
  OutputRoutine output = nullptr;
  RawOutputRoutine raw_output = nullptr;
  int (*stop)(iface& self) = nullptr;     ///< when it is detached
  void (*status)(iface& self) = nullptr;  ///< what the driver shows after `ifconfig` of this one
  uint16_t mtu = 0;
  uint16_t device = 0;        ///< the driver's unit
  uint16_t framing_slot = 0;  ///< of a serial line's framing, else 0
  uint16_t kiss_port = 0;     ///< 1 to 15 for a port of a KISS line, 0 for the line itself and others
  uint16_t trace_flags = 0;
  std::string trace_file_name;
  pc::File trace_file;  ///< closed with the record
  /// The link address, as many bytes as its type's address length; see `iface_link_address`.
  std::vector<uint8_t> hardware_address;
  iface* forward = nullptr;  ///< where its output goes instead, when set
  Owned<ax25_params> ax25;   ///< the settings of an AX.25 interface; null on any other
  HeapBytes heard;           ///< the stations heard on an AX.25 interface: `heard_size` entries
  uint16_t heard_size = 0;
  uint16_t heard_count = 0;  ///< entries in use, from the first

  uint32_t ip_sent = 0;  ///< datagrams routed out through it
  uint32_t frames_sent = 0;
  uint32_t ip_received = 0;
  uint32_t frames_received = 0;
  uint32_t last_sent = 0;  ///< `clock_seconds` at the last frame
  uint32_t last_received = 0;

  /// The driver's processes, killed when it is detached.
  Weak<process_record> receive_process;
  Weak<process_record> transmit_process;
  Weak<process_record> supervisor_process;

  uint16_t number = 0;  ///< from `next_iface_number` at attach; saved routes name it so

  Anchor anchor;
};

/// The newest first.
extern iface* iface_list;
extern uint16_t next_iface_number;

/// The interface of datagrams that the node sends to itself.
iface& loopback_iface();

/// The interface of IP in IP: its routes name the far end of the tunnel as gateway.
iface& encap_iface();

/// The first with exactly that name, case and all; null for none.
iface* find_iface_by_name(std::string_view name);

/// The first with that address; null for none.
iface* find_iface_by_address(uint32_t address);

/// For an attach command: a record to fill in, or null when the heap is too broken up.
Owned<iface> iface_new();

/// Puts a filled-in record at the front of the list, with the next number, and returns it.
iface& iface_attach(Owned<iface> record);

/// The first row of `iface_types` that the name begins, in any case ("" is "None"). The interface then
/// sends, outputs and takes in as the type does; its link address stays. 0, or -1 for no such type.
int set_encapsulation(iface& interface, std::string_view type_name);

/// The link address, only when its length is the one that the interface's type has; else empty.
Bytes iface_link_address(const iface& interface);

/// Takes the interface away: its routes, forwards and queued packets go, what the layers above keep of
/// it is forgotten, its driver is stopped and its processes killed, and the record is freed. No other
/// process runs meanwhile. -1 for "loopback" and "encap", which stay.
int iface_detach(iface& interface);

/// At shut-down: every interface that can go.
void iface_detach_all();

/// What the layers above the kernel must forget of an interface that is going: the answer is in
/// mirt/hooks.cpp. Runs before the driver stops, and never waits.
void run_iface_detach_hooks(iface& leaving);

/// The leading one bits: 255.255.255.0 gives 24, 255.0.255.0 gives 8.
int netmask_bit_count(uint32_t mask);

/// A raw output that frees the frame, for an interface whose line someone else has taken over.
int iface_discard_output(iface& via, Packet frame);

/// The display of one interface, as `ifconfig` shows it.
std::string iface_show_text(const iface& interface);
void iface_show(const iface& interface);

/// `ifconfig [<iface> [<setting> <value>]...]` and `detach <iface>`.
int ifconfig_command(Args argv);
int detach_command(Args argv);

}  // namespace mirt
