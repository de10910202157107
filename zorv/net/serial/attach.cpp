#include "zorv/net/ax25/attach.h"

#include "zorv/features.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ppp/ppp.h"
#include "zorv/net/serial/asy.h"
#include "zorv/net/serial/commands.h"
#include "zorv/net/serial/kiss.h"
#include "zorv/net/serial/slip.h"
#include "zorv/net/vj/vj.h"

namespace zorv {
namespace {

/// What `attach asy` was asked for. A mode adds what its link needs of the port.
struct AsyRequest {
  AsyOptions port;
  std::string flags;  ///< the options word, in which the letters that are understood get blanked
};

AsyRequest parse_request(Args argv) {
  AsyRequest request{.port = {.address = argv[1],
                              .irq = argv[2],
                              .ring_size = static_cast<uint16_t>(parse_decimal(argv[5])),
                              .speed = parse_decimal(argv[7])},
                     .flags = argv.size() > 8 ? argv[8] : ""};
  if (const size_t f = request.flags.find('f'); f != std::string::npos) {
    request.flags[f] = ' ';
    request.port.force_fifo = true;
    request.port.fifo_level = parse_decimal(request.flags.substr(f + 1));
    if (request.port.fifo_level == 0 && argv.size() > 9) request.port.fifo_level = parse_decimal(argv[9]);
  }
  return request;
}

/// Prints why an attach has failed, and returns its result.
int refuse(const std::string& reason) {
  out_put_string(reason);
  return -1;
}

int start_slip(iface& record, AsyRequest& request) {
  const auto slot = slip_free_slot();
  if (!slot) return refuse("Too many slip devices\n");
  set_encapsulation(record, "SLIP");
  record.ioctl = asy_port_control;
  record.raw_output = slip_raw_send;
  [[maybe_unused]] slip_device& device = slip_device_start(*slot, record, LinkClass::slip);
  if constexpr (features::header_compression) {
    if (const size_t v = request.flags.find('v'); v != std::string::npos) {
      constexpr size_t slots = 16;
      request.flags[v] = ' ';
      device.vj = vj_create(slots, slots);
    }
  }
  request.port.trigger = slip_frame_end;
  return 0;
}

void make_kiss_port(iface& record) {
  set_up_ax25(record);
  record.ioctl = kiss_port_control;
  record.raw_output = kiss_send_frame;
}

int start_kiss(iface& record, AsyRequest& request) {
  const auto slot = slip_free_slot();
  if (!slot) return refuse("Too many ax25 devices\n");
  make_kiss_port(record);
  slip_device_start(*slot, record, LinkClass::kiss).ports[0] = &record;
  request.port.trigger = slip_frame_end;
  return 0;
}

/// Makes the interface's link and starts its receive process. On failure it has taken nothing.
int start_mode(const std::string& mode, iface& record, AsyRequest& request) {
  if (mode == "SLIP") return start_slip(record, request);
  if (mode == "AX25") return start_kiss(record, request);
  if constexpr (features::ppp) {
    if (mode == "PPP") {
      set_encapsulation(record, "PPP");
      record.ioctl = asy_port_control;
      request.port.trigger = ppp_flag;
      request.port.monitor = true;
      return ppp_link_create(record) ? 0 : refuse("Cannot allocate PPP control block\n");
    }
  }
  return refuse(strprintf("Mode %s unknown for interface %s\n", mode.c_str(), record.name.c_str()));
}

/// The further KISS ports are nothing without their line, so they go with it.
void stop_slip_device(slip_device& device) {
  for (int port = 1; port < kiss_port_count; ++port) {
    if (device.ports[port]) iface_detach(*device.ports[port]);
  }
  device = {};
}

/// Goes by what the attach took, not by the encapsulation, which `ifconfig` may have changed.
void asy_detach(iface& self) {
  asy_port_stop(self);
  if (slip_device* device = slip_device_of(self)) stop_slip_device(*device);
  if constexpr (features::ppp) ppp_link_free(self);

  const std::string type = self.type_row->name;
  if (type != "SLIP" && type != "AX25" && type != "PPP") {
    out_printf("invalid type %s for interface %s\n", type.c_str(), self.name.c_str());
  }
}

void kiss_stop(iface& self) { slip_device_of(self)->ports[self.port] = nullptr; }

/// Null on failure. Nothing waits between finding the name and the slots free and taking them.
iface* attach_asy(Args argv) {
  const NoWait atomic;
  const std::string& label = argv[4];
  if (find_iface_by_name(label)) {
    out_printf("Interface %s already exists\n", label.c_str());
    return nullptr;
  }
  const auto dev = asy_free_slot();
  if (!dev) {
    out_printf("Too many async controllers\n");
    return nullptr;
  }

  auto record = heap_new_wait<iface>();
  record->addr = default_ip_address;
  record->name = label;
  record->mtu = static_cast<uint16_t>(parse_decimal(argv[6]));
  record->dev = *dev;
  record->stop = asy_detach;

  AsyRequest request = parse_request(argv);
  if (start_mode(to_upper(argv[3]), *record, request) != 0) return nullptr;
  if (request.flags.find_first_not_of(" 0123456789") != std::string::npos) {
    out_printf("attach: invalid flag (%s) ignored.\n", request.flags.c_str());
  }

  iface& attached = iface_attach(std::move(record));
  if (asy_port_init(attached, request.port) && attached.rxproc) return &attached;
  iface_detach(attached);
  out_printf("No space!!\n");
  return nullptr;
}

}  // namespace

int attach_asy_command(Args argv) {
  iface* const attached = attach_asy(argv);
  if (!attached) return -1;
  asy_announce_line(*attached);
  return 0;
}

int kiss_attach(Args argv) {
  const NoWait atomic;
  const char* const line_name = argv[1].c_str();
  const std::string& label = argv[3];
  const iface* const line = find_iface_by_name(line_name);
  if (!line) return refuse(strprintf("Interface %s does not exist\n", line_name));
  slip_device* const device = slip_device_of(*line);
  if (line->link_type != LinkClass::ax25 || !device || device->link_class != LinkClass::kiss) {
    return refuse(strprintf("Multidrop KISS not allowed in interface: %s\n", line_name));
  }
  if (find_iface_by_name(label)) return refuse(strprintf("Interface %s already exists\n", label.c_str()));

  const int port = parse_decimal(argv[2]);
  if (port == 0) return refuse(strprintf("Port 0 automatically assigned to interface %s\n", line_name));
  if (port < 0 || port >= kiss_port_count) return refuse("Ports 1 to 15 only\n");
  if (device->ports[port])
    return refuse(strprintf("Port %d already allocated on interface %s\n", port, line_name));

  auto record = heap_new_wait<iface>();
  record->addr = line->addr;
  record->name = label;
  record->mtu = argv.size() > 4 ? static_cast<uint16_t>(parse_decimal(argv[4])) : line->mtu;
  record->dev = line->dev;
  record->xdev = line->xdev;
  record->port = port;
  record->stop = kiss_stop;
  make_kiss_port(*record);
  device->ports[port] = &iface_attach(std::move(record));
  return 0;
}

}  // namespace zorv
