#include <algorithm>

#include "zorv/net/serial/asy.h"
#include "zorv/net/serial/asy_port.h"
#include "zorv/net/serial/irq.h"

namespace zorv {
namespace {

constexpr size_t fifo_burst = 8;

void enable_transmit_interrupt(const asy_port& port, bool on) {
  port_change_bits(port.address(uart::ier), uart::ier_transmitter_empty, on);
}

bool holding_register_is_empty(const asy_port& port) {
  return port.read(uart::lsr) & uart::lsr_holding_empty;
}

/// Follows a line to its new level, and tells whether that was a change.
bool move_line(LineState& line, bool on) {
  if (line == LineState::blind || is_on(line) == on) return false;
  line = on ? LineState::moved_on : LineState::moved_off;
  return true;
}

/// Goes by the state that the modem-status interrupt keeps. Reading the register here would clear the
/// request of that interrupt, and a change of CTS or of the carrier would be missed.
bool clear_to_send(const asy_port& port) { return port.cts != LineState::moved_off; }

void receive_step(asy_port& port) {
  AsyCounters& counters = port.counters;
  ++counters.rx_interrupts;
  const uint32_t chars_before = counters.rx_chars;
  uint32_t stored = 0;
  for (;;) {
    const uint8_t status = port.read(uart::lsr);
    if (status & uart::lsr_overrun) ++counters.hw_overruns;
    if (!(status & uart::lsr_data_ready)) break;
    ++counters.rx_chars;
    const uint8_t byte = port.read(uart::data);
    if (port.ring.full()) {
      ++counters.sw_overruns;
      continue;
    }
    port.ring.put(byte);
    counters.sw_high = std::max(counters.sw_high, port.ring.count);
    ++stored;
  }
  counters.hw_high = std::max(counters.hw_high, stored);
  if (counters.rx_chars != chars_before) proc_signal_event(&port.ring, 1);
}

void send_bytes(asy_port& port, size_t count) {
  count = std::min(count, port.tx_data.size());
  for (const uint8_t byte : port.tx_data.first(count)) port.write(uart::data, byte);
  port.tx_data = port.tx_data.subspan(count);
  port.counters.tx_chars += count;
}

void transmit_step(asy_port& port) {
  ++port.counters.tx_interrupts;
  if (!port.tx_busy) return enable_transmit_interrupt(port, false);
  if (!holding_register_is_empty(port) || !clear_to_send(port)) return;

  if (port.has_fifo) {
    send_bytes(port, fifo_burst);
  } else {
    do {
      send_bytes(port, 1);
    } while (!port.tx_data.empty() && holding_register_is_empty(port));
  }
  if (!port.tx_data.empty()) return;
  port.tx_busy = false;
  enable_transmit_interrupt(port, false);
  proc_signal_event(&port.tx_busy, 1);
}

void resume_transmitter(asy_port& port) {
  const bool run = port.tx_busy && clear_to_send(port);
  enable_transmit_interrupt(port, run);
  if (run) transmit_step(port);
}

void asy_modem_interrupt(asy_port& port) {
  ++port.counters.ms_interrupts;
  const uint8_t status = port.read(uart::msr);
  if (move_line(port.cts, status & uart::msr_cts)) resume_transmitter(port);
  if (move_line(port.carrier, status & uart::msr_carrier)) proc_signal_event(&port.carrier, 1);
  // Raising DTR lets the modem answer.
  if (status & (uart::msr_ring | uart::msr_ring_ended)) asy_port_control(*port.iface, DriverParam::up, 0);
}

void asy_port_interrupt(asy_port& port) {
  for (;;) {
    const uint8_t identification = port.read(uart::iir);
    if (identification & uart::iir_nothing_pending) return;
    switch (identification & uart::iir_cause) {
      case uart::iir_modem_status: asy_modem_interrupt(port); break;
      case uart::iir_transmitter_empty: transmit_step(port); break;
      case uart::iir_received: receive_step(port); break;
      default: break;
    }
    if (identification & uart::iir_timeout) ++port.counters.fifo_timeouts;
  }
}

// The interrupt is ended first, so that whatever happens during the service raises a new one.
template <int dev>
void entry() {
  asy_port& port = asy_ports[dev];
  eoi_8259();
  asy_port_interrupt(port);
  if (port.chain && port.saved.vector) port.saved.vector();
}

}  // namespace

pc::IrqHandler asy_interrupt_entry(int dev) {
  constexpr pc::IrqHandler entries[] = {entry<0>, entry<1>, entry<2>, entry<3>, entry<4>, entry<5>};
  static_assert(std::size(entries) == asy_port_count);
  return entries[dev];
}

void asy_start_transmit(asy_port& port, Bytes data) {
  port.tx_data = data;
  port.tx_busy = true;
  resume_transmitter(port);
}

void asy_tick_poll() {
  for (asy_port& port : asy_ports) {
    if (port.ring.count > 0) proc_signal_event(&port.ring, 1);
    if (port.tx_busy && holding_register_is_empty(port) && clear_to_send(port)) {
      ++port.counters.thre_timeouts;
      transmit_step(port);
    }
  }
}

}  // namespace zorv
