#include "zorv/net/serial/asy.h"

#include <algorithm>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/serial/asy_port.h"
#include "zorv/net/serial/irq.h"

namespace zorv {

std::array<asy_port, asy_port_count> asy_ports;

namespace {

constexpr int transmit_stack_words = 256;
constexpr int monitor_stack_words = 352;
constexpr uint32_t carrier_pause_ms = 2;
constexpr int32_t speeds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

/// Serves all ports: the latest attach decides.
uint8_t fifo_control = 0;

uint8_t fifo_control_for(int level) {
  constexpr uint8_t enable_and_clear =
      uart::fcr_enable | uart::fcr_clear_receiver | uart::fcr_clear_transmitter;
  switch (level) {
    case 1: return enable_and_clear | uart::fcr_trigger_1;
    case 8: return enable_and_clear | uart::fcr_trigger_8;
    case 14: return enable_and_clear | uart::fcr_trigger_14;
    default: return enable_and_clear | uart::fcr_trigger_4;
  }
}

bool shows_fifos(uint8_t identification) {
  return (identification & uart::iir_fifos_enabled) == uart::iir_fifos_enabled;
}

uint16_t read_divisor(const asy_port& port) {
  port_set_bits(port.address(uart::lcr), uart::lcr_divisor_latch);
  const uint8_t low = port.read(uart::dll);
  const uint8_t high = port.read(uart::dlm);
  port_clear_bits(port.address(uart::lcr), uart::lcr_divisor_latch);
  return static_cast<uint16_t>(high << 8 | low);
}

void write_divisor(const asy_port& port, uint16_t divisor) {
  port_set_bits(port.address(uart::lcr), uart::lcr_divisor_latch);
  port.write(uart::dll, static_cast<uint8_t>(divisor));
  port.write(uart::dlm, static_cast<uint8_t>(divisor >> 8));
  port_clear_bits(port.address(uart::lcr), uart::lcr_divisor_latch);
}

/// Any speed but the nine changes nothing.
void asy_set_speed(asy_port& port, int32_t speed) {
  if (std::find(std::begin(speeds), std::end(speeds), speed) == std::end(speeds)) return;
  port.speed = speed;
  port.read(uart::data);
  if (port.has_fifo) port.write(uart::fcr, fifo_control);
  write_divisor(port, static_cast<uint16_t>(uart::top_speed / port.speed));
}

void take_uart(asy_port& port, const AsyOptions& options) {
  port.read(uart::data);
  port.saved = {.vector = irq_get_vector(port.irq),
                .irq_enabled = irq_is_enabled(port.irq),
                .divisor = read_divisor(port),
                .lcr = port.read(uart::lcr),
                .ier = port.read(uart::ier),
                .iir = port.read(uart::iir),
                .mcr = port.read(uart::mcr)};
  const uint8_t status = port.read(uart::msr);
  port.cts = status & uart::msr_cts ? LineState::found_on : LineState::found_off;
  port.carrier = status & uart::msr_carrier ? LineState::found_on : LineState::found_off;

  irq_set_vector(port.irq, asy_interrupt_entry(port.iface->dev));
  port.write(uart::lcr, uart::lcr_8n1);
  port.write(uart::fcr, uart::fcr_enable);
  fifo_control = fifo_control_for(options.fifo_level);
  port.has_fifo = shows_fifos(port.read(uart::iir)) || options.force_fifo;
  port.write(uart::fcr, port.has_fifo ? fifo_control : 0);
  port.write(uart::ier, uart::ier_received | uart::ier_modem_status);
  port_set_bits(port.address(uart::mcr), uart::mcr_out2);
  irq_enable(port.irq);
  asy_set_speed(port, options.speed);
}

/// If a later port has taken the IRQ over, it keeps it, and inherits what this one found there.
void give_back_irq(const asy_port& port) {
  for (asy_port& later : asy_ports) {
    if (later.saved.vector != asy_interrupt_entry(port.iface->dev)) continue;
    later.chain = later.chain && port.chain;
    later.saved.vector = port.saved.vector;
    later.saved.irq_enabled = port.saved.irq_enabled;
    return;
  }
  irq_set_vector(port.irq, port.saved.vector);
  port.saved.irq_enabled ? irq_enable(port.irq) : irq_disable(port.irq);
}

void give_back_uart(const asy_port& port) {
  port.read(uart::data);
  if (port.has_fifo) port.write(uart::fcr, shows_fifos(port.saved.iir) ? fifo_control : 0);
  write_divisor(port, port.saved.divisor);
  port.write(uart::lcr, port.saved.lcr);
  port.write(uart::ier, port.saved.ier);
  port.write(uart::mcr, port.saved.mcr);
}

void asy_transmit_process(asy_port& port) {
  for (;;) {
    while (port.output_queue.empty()) proc_wait_event(&port.output_queue);
    port.tx_packet = buf_dequeue(port.output_queue);
    for (const Bytes piece : port.tx_packet) {
      asy_start_transmit(port, piece);
      while (port.tx_busy) proc_wait_event(&port.tx_busy);
    }
    port.tx_packet = {};
  }
}

/// Waits for the carrier to come or go, then tells the driver and the link. May wait.
void asy_wait_carrier(asy_port& port, bool up) {
  if (is_on(port.carrier) == up) return;
  while (is_on(port.carrier) != up) {
    proc_sleep_ms(carrier_pause_ms);
    if (is_on(port.carrier) != up) proc_wait_event(&port.carrier);
  }
  iface& owner = *port.iface;
  owner.ioctl(owner, up ? DriverParam::up : DriverParam::down, 0);
  if (owner.line_change) owner.line_change(owner, up);
}

void asy_monitor_process(asy_port& port) {
  while (port.carrier != LineState::blind) asy_wait_carrier(port, !is_on(port.carrier));
}

void enable_receiver(const asy_port& port, bool on) {
  port_change_bits(port.address(uart::ier), uart::ier_received, on);
}

int32_t control_modem_line(const asy_port& port, uint8_t line, std::optional<int32_t> value) {
  if (value) port_change_bits(port.address(uart::mcr), line, *value != 0);
  return (port.read(uart::mcr) & line) != 0;
}

int32_t bring_line(const asy_port& port, bool up) {
  enable_receiver(port, up);
  port_change_bits(port.address(uart::mcr), uart::mcr_rts | uart::mcr_dtr, up);
  return up;
}

void go_blind(asy_port& port) {
  enable_receiver(port, true);
  port.carrier = LineState::blind;
  proc_kill(port.monitor);
  if (port.iface->line_change) port.iface->line_change(*port.iface, true);
}

}  // namespace

std::optional<int> asy_free_slot() {
  for (size_t dev = 0; dev < asy_ports.size(); ++dev) {
    if (!asy_ports[dev].iface) return static_cast<int>(dev);
  }
  return std::nullopt;
}

bool asy_port_init(iface& owner, const AsyOptions& options) {
  asy_port& port = asy_ports[owner.dev];
  port.iface = &owner;
  port.base = static_cast<uint16_t>(parse_hex_long(options.address));
  port.irq = static_cast<uint16_t>(parse_hex_long(options.irq));
  port.chain = find_nocase(options.irq, "_C") != std::string_view::npos;
  port.trigger = options.trigger;
  port.ring.memory.reset(heap_borrow(std::max<size_t>(options.ring_size, 1)));
  port.ring.size = options.ring_size;
  if (const auto note = pc::provide_uart(port.address(uart::data), port.irq)) {
    const NoWait atomic;
    out_printf("%s\n", note->c_str());
  }
  take_uart(port, options);

  if (options.monitor) {
    port.monitor =
        proc_create(owner.name + " monitor", monitor_stack_words, [&port] { asy_monitor_process(port); });
  }
  owner.txproc =
      proc_create(owner.name + " tx", transmit_stack_words, [&port] { asy_transmit_process(port); });
  return owner.txproc && (port.monitor || !options.monitor);
}

void asy_announce_line(iface& owner) {
  const asy_port& port = asy_ports[owner.dev];
  const Weak<iface> attached = &owner;
  if (port.monitor) proc_yield();  // for the monitor to see the carrier as it is reported here
  if (!attached || !owner.line_change) return;
  const bool connected = (port.read(uart::mcr) & uart::mcr_dtr) && is_on(port.carrier);
  if (connected || !port.monitor) owner.line_change(owner, true);
}

void asy_port_stop(iface& owner) {
  asy_port& port = asy_ports[owner.dev];
  proc_kill(port.monitor);
  give_back_uart(port);
  give_back_irq(port);
  port = {};
}

int32_t asy_port_control(iface& self, DriverParam parameter, std::optional<int32_t> value) {
  asy_port& port = asy_ports[self.dev];
  switch (parameter) {
    case DriverParam::dtr: return control_modem_line(port, uart::mcr_dtr, value);
    case DriverParam::rts: return control_modem_line(port, uart::mcr_rts, value);
    case DriverParam::speed:
      if (value) asy_set_speed(port, *value);
      return static_cast<int32_t>(port.speed);
    case DriverParam::down: return bring_line(port, false);
    case DriverParam::up: return bring_line(port, true);
    case DriverParam::blind: go_blind(port); return 1;
    default: return -1;
  }
}

int asy_queue_send(int dev, Packet packet) {
  asy_port& port = asy_ports[dev];
  if (!port.iface) return -1;
  buf_enqueue(port.output_queue, std::move(packet));
  return 0;
}

int asy_read_char(int dev) {
  ReceiveRing& ring = asy_ports[dev].ring;
  while (ring.count == 0) {
    if (proc_wait_event(&ring) != wake::signal) return -1;
  }
  return ring.take();
}

}  // namespace zorv
