#include "mirt/net/serial/attach.h"

#include <algorithm>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/kiss/kiss.h"
#include "mirt/net/serial/asy.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr int process_stack_words = 256;

int refuse(const std::string& message) {
  out_printf("%s", message.c_str());
  return -1;
}

int free_asy_slot() {
  for (int index = 0; index < asy_port_count; ++index) {
    if (!asy_ports[index].interface) return index;
  }
  return -1;
}

int free_slip_slot() {
  for (int slot = 0; slot < slip_device_count; ++slot) {
    if (!slip_devices[slot].interface) return slot;
  }
  return -1;
}

/// What every interface of a KISS line has: the AX.25 encapsulation, the node's call, a heard list and
/// the default settings.
void make_kiss_interface(iface& record) {
  set_encapsulation(record, "AX25");
  record.parameter = kiss_port_control;
  record.raw_output = kiss_send_frame;
  record.hardware_address.assign(ax25_mycall.begin(), ax25_mycall.end());
  ax25_heard_init(record);
  ax25_params_default(record);
}

/// mirt4's SLIP line: `param` shows or sets its speed.
int asy_speed_param(iface& via, Args words) {
  if (words.empty()) {
    out_printf("%u\n", asy_ports[via.device].speed);
    return 0;
  }
  return asy_set_speed(via.device, static_cast<uint32_t>(string_to_long(words[0])));
}

/// The asy port and framing device that a new line takes.
struct asy_slots {
  int port;
  int framing;
};

/// The line's slots, or nothing, said why, when the node has no call, the label is taken or a table
/// is full.
std::optional<asy_slots> free_asy_slots(const std::string& label) {
  if (ax25_mycall[0] == 0) {
    refuse("Mycall not set\n");
    return std::nullopt;
  }
  if (find_iface_by_name(label)) {
    refuse(strprintf("Interface %s already exists\n", label.c_str()));
    return std::nullopt;
  }
  const int port = free_asy_slot();
  if (port < 0) {
    out_printf("Max %d async controllers\n", asy_port_count);
    return std::nullopt;
  }
  const int framing = free_slip_slot();
  if (framing < 0) {
    out_printf("Max %d slip/asy/nrs devices\n", slip_device_count);
    return std::nullopt;
  }
  return asy_slots{port, framing};
}

Owned<iface> new_asy_interface(Args argv, asy_slots slots) {
  Owned<iface> record = iface_new();
  if (!record) return record;
  record->address = ip_address;
  record->name = argv[4];
  record->mtu = static_cast<uint16_t>(string_to_long(argv[6]));
  record->device = static_cast<uint16_t>(slots.port);
  record->stop = asy_detach;
  return record;
}

/// A KISS line carries AX.25 on its port 0; mirt4's SLIP line carries bare IP.
void set_line_mode(iface& record, slip_device& device, bool slip) {
  if (slip) {
    set_encapsulation(record, "SLIP");
    record.parameter = asy_speed_param;
    record.raw_output = slip_raw_send;
    device.receive_class = LinkClass::serial_ip;
  } else {
    make_kiss_interface(record);
    device.receive_class = LinkClass::kiss;
  }
}

/// The framing device reads and sends through the serial port, and each side gets its process.
void start_line_processes(iface& record, slip_device& device, asy_slots slots) {
  device.interface = &record;
  device.kiss_port_slots[0] = &record;
  device.send = asy_queue_send;
  device.read = asy_read_char;
  record.receive_process =
      proc_create("asy rx", process_stack_words, [slot = slots.framing] { slip_receive(slot); });
  record.transmit_process =
      proc_create("asy tx", process_stack_words, [index = slots.port] { asy_transmit_process(index); });
}

/// Opens the serial port, with CTS flow control for a flow-control word beginning with c.
void start_serial_port(int port, iface& line, Args argv) {
  const bool cts = argv.size() > 8 && !argv[8].empty() && argv[8][0] == 'c';
  asy_port_init(port, &line, argv[1], argv[2], static_cast<uint16_t>(string_to_long(argv[5])), 0xC0, cts);
  asy_set_speed(port, static_cast<uint32_t>(string_to_long(argv[7])));
}

}  // namespace

int attach_asy_command(Args argv) {
  const NoWait atomic;
  const std::string& label = argv[4];
  const auto slots = free_asy_slots(label);
  if (!slots) return -1;
  Owned<iface> record = new_asy_interface(argv, *slots);
  if (!record) return -1;

  const char mode = argv[3].empty() ? '\0' : to_lower(argv[3][0]);
  const bool slip = release::mirt4 && mode == 's';
  if (mode != 'a' && !slip)
    return refuse(strprintf("Mode %s unknown for interface %s\n", argv[3].c_str(), label.c_str()));

  slip_device& device = slip_devices[slots->framing];
  device = {};
  record->framing_slot = static_cast<uint16_t>(slots->framing);
  record->kiss_port = 0;
  set_line_mode(*record, device, slip);
  start_line_processes(*record, device, *slots);
  iface& line = iface_attach(std::move(record));
  start_serial_port(slots->port, line, argv);
  return 0;
}

int kiss_attach(Args argv) {
  const NoWait atomic;
  const std::string& line_name = argv[1];
  const std::string& label = argv[3];
  iface* const line = find_iface_by_name(line_name);
  // A serial KISS line, or a radio driver's: not mirt4's SLIP lines, whose device carries bare IP.
  slip_device* device = line ? slip_device_of(*line) : nullptr;
  if (device && device->receive_class == LinkClass::serial_ip) device = nullptr;
  if (!device) return refuse(strprintf("Interface %s unknown\n", line_name.c_str()));
  if (find_iface_by_name(label)) return refuse(strprintf("Interface %s already exists\n", label.c_str()));

  const int port = std::min<int32_t>(string_to_long(argv[2]), kiss_port_count - 1);
  if (port <= 0 || device->kiss_port_slots[port]) {
    out_printf("Port %d already allocated on iface %s\n", std::max(port, 0), line_name.c_str());
    return -1;
  }

  Owned<iface> record = iface_new();
  if (!record) return -1;
  record->address = line->address;
  record->name = label;
  record->mtu = argv.size() > 4 ? static_cast<uint16_t>(string_to_long(argv[4])) : line->mtu;
  record->device = line->device;
  record->framing_slot = line->framing_slot;
  record->kiss_port = static_cast<uint16_t>(port);
  record->stop = kiss_stop;
  make_kiss_interface(*record);
  device->kiss_port_slots[port] = &iface_attach(std::move(record));
  return 0;
}

}  // namespace mirt
