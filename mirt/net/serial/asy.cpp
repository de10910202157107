/*
 * Drives the UARTs in asy_ports by interrupt, with a process on either side. asy_port_init saves
 * the UART's state and programs it, and asy_port_stop puts that state back. Received bytes pass
 * from asy_rx_interrupt through the ring to asy_read_char; packets pass from the send queue
 * through asy_transmit_process to asy_start_transmit, whose buffer asy_tx_interrupt empties.
 * Reader and sender test the shared fields with interrupts off before they sleep on the address of
 * the ring or the port. asy_tick_poll makes up for wake-ups and transmit interrupts that did not
 * come.
 */
#include "mirt/net/serial/asy.h"

#include <algorithm>

#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/kiss/framing.h"
#include "platform/uart.h"

namespace mirt {

std::array<asy_port, asy_port_count> asy_ports;

namespace {

namespace uart = pc::uart;

/// FIFOs on, both cleared, the receive interrupt at 4 bytes.
constexpr uint8_t fifo_setting =
    uart::fcr_enable | uart::fcr_clear_receiver | uart::fcr_clear_transmitter | uart::fcr_trigger_4;
constexpr uint16_t fifo_depth = 16;
constexpr uint32_t drain_ms = 1000;

uint16_t at(const asy_port& port, uart::Register which) { return static_cast<uint16_t>(port.base + which); }
uint8_t read(const asy_port& port, uart::Register which) { return pc::port_read(at(port, which)); }
void write(const asy_port& port, uart::Register which, uint8_t value) {
  pc::port_write(at(port, which), value);
}

bool holding_empty(const asy_port& port) { return read(port, uart::lsr) & uart::lsr_holding_empty; }

// While the divisor latch is open, the data and interrupt-enable registers address the divisor
// instead. Callers keep interrupts off, or a handler would read the divisor as a received byte.
void write_divisor(const asy_port& port, uint8_t low, uint8_t high) {
  port_set_bits(at(port, uart::lcr), uart::lcr_divisor_latch);
  write(port, uart::dll, low);
  write(port, uart::dlm, high);
  port_clear_bits(at(port, uart::lcr), uart::lcr_divisor_latch);
}

/// Arms the interrupts for a buffer that is in progress: with flow control the transmitter runs only
/// while CTS is on, and the modem-status interrupt tells when that changes.
bool arm_transmitter(const asy_port& port) {
  uint8_t bits = uart::ier_transmitter_empty;
  if (port.cts_flow) {
    // With CTS off only the modem-status interrupt is armed, and the false result keeps the caller
    // from sending; asy_msr_interrupt starts the transmitter when CTS comes on.
    bits = read(port, uart::msr) & uart::msr_cts ? uart::ier_transmitter_empty | uart::ier_modem_status
                                                 : uart::ier_modem_status;
  }
  port_set_bits(at(port, uart::ier), bits);
  return bits & uart::ier_transmitter_empty;
}

void program_uart(asy_port& port, int index) {
  read(port, uart::data);
  const InterruptsOff off;
  port.saved_vector = irq_get_vector(port.irq);
  port.saved_irq_enabled = irq_is_enabled(port.irq) == 1;
  // Everything that is changed below is saved first, for asy_port_stop to restore.
  port.saved_lcr = read(port, uart::lcr);
  port.saved_ier = read(port, uart::ier);
  port.saved_mcr = read(port, uart::mcr);
  port_set_bits(at(port, uart::lcr), uart::lcr_divisor_latch);
  port.saved_dll = read(port, uart::dll);
  port.saved_dlm = read(port, uart::dlm);
  port_clear_bits(at(port, uart::lcr), uart::lcr_divisor_latch);

  irq_set_vector(port.irq, asy_interrupt_entry(index));
  write(port, uart::lcr, uart::lcr_8n1);
  write(port, uart::fcr, uart::fcr_enable);
  // A UART with working FIFOs says so in the top bits of IIR once they are enabled; an older one
  // does not, and is then driven a byte at a time.
  port.fifo = read(port, uart::iir) >= uart::iir_fifos_enabled;
  write(port, uart::fcr, port.fifo ? fifo_setting : 0);
  write(port, uart::ier, uart::ier_received);
  // On a PC, OUT2 connects the UART's interrupt to the IRQ line; without it no interrupt would
  // arrive.
  write(port, uart::mcr, uart::mcr_dtr | uart::mcr_rts | uart::mcr_out2);
  irq_enable(port.irq);
  // Back from a shell with a buffer in progress: it goes on where it stopped.
  if (port.tx_busy && arm_transmitter(port)) asy_tx_interrupt(port);
}

// A handler takes no argument, so each slot needs an entry of its own with the index built in.
template <int index>
void interrupt_entry() {
  eoi_8259();
  asy_port_interrupt(index);
}

bool valid_index(int index) { return index >= 0 && index < asy_port_count; }

}  // namespace

int asy_port_init(int index, iface* interface, std::string_view base, std::string_view irq,
                  uint16_t ring_size, int16_t frame_end, bool cts_flow) {
  if (!valid_index(index)) return -1;
  asy_port& port = asy_ports[index];
  // Back from a shell only the UART is programmed again; an attach takes the slot even with no ring.
  if (ring_size != 0 || port.interface != interface) {
    port.interface = interface;
    port.base = parse_hex_long(base);
    port.irq = parse_hex_long(irq);
    port.cts_flow = cts_flow;
    port.frame_end = frame_end;
    // Without memory the ring size is 0, and asy_rx_interrupt counts each byte as a software
    // overrun instead of storing it.
    port.ring.reset(ring_size != 0 ? heap_alloc(ring_size) : nullptr);
    port.ring_size = port.ring ? ring_size : 0;
    port.write_at = port.read_at = port.ring_count = 0;
    port.software_high = 0;
    port.software_overruns = 0;
    if (const auto note = pc::provide_uart(port.base, port.irq)) out_printf("%s\n", note->c_str());
  }
  program_uart(port, index);
  return 0;
}

int asy_set_speed(int index, uint32_t speed) {
  if (speed == 0 || speed > uart::top_speed || !valid_index(index)) return -1;
  asy_port& port = asy_ports[index];
  // For 9600 bps the divisor is 115200 / 9600 = 12; for 300 it is 384, sent as low byte 128 and
  // high byte 1. The division rounds down, so a speed that does not divide 115200 runs faster than
  // the one recorded.
  const uint32_t divisor = uart::top_speed / speed;
  port.speed = speed;
  const InterruptsOff off;
  read(port, uart::data);
  if (port.fifo) write(port, uart::fcr, fifo_setting);
  write_divisor(port, static_cast<uint8_t>(divisor), static_cast<uint8_t>(divisor >> 8));
  return 0;
}

int asy_port_stop(iface& interface, bool keep) {
  // An interface that does not hold the slot, or no longer does, changes nothing.
  if (!valid_index(interface.device) || asy_ports[interface.device].interface != &interface) return 0;
  asy_port& port = asy_ports[interface.device];
  // Interrupts stay armed during the sleep, so bytes already handed over have a second to go out.
  proc_sleep_ms(drain_ms);
  if (!keep) {
    // Nothing may point into a buffer once the killed "asy tx" has freed it, nor stay for the next attach.
    const InterruptsOff off;
    port.tx_busy = false;
    port.tx_data = nullptr;
    port.tx_remaining = 0;
    port_clear_bits(at(port, uart::ier), uart::ier_transmitter_empty);
    port.interface = nullptr;
  }
  if (!keep) {
    port.send_queue.clear();
    // Called with interrupts on, as it detaches the line's further KISS ports.
    slip_device_release(interface);
  }
  read(port, uart::data);
  if (port.fifo) write(port, uart::fcr, fifo_setting);
  {
    const InterruptsOff off;
    irq_set_vector(port.irq, port.saved_vector);
    port.saved_irq_enabled ? irq_enable(port.irq) : irq_disable(port.irq);
    write_divisor(port, port.saved_dll, port.saved_dlm);
    write(port, uart::lcr, port.saved_lcr);
    write(port, uart::ier, port.saved_ier);
    write(port, uart::mcr, port.saved_mcr);
  }
  // Frees the ring and forgets the saved registers, so it must follow their restoration.
  if (!keep) port = {};
  return 0;
}

int asy_detach(iface& interface) { return asy_port_stop(interface, false); }

int asy_queue_send(int index, Packet packet) {
  if (!valid_index(index)) return -1;
  buf_enqueue(asy_ports[index].send_queue, std::move(packet));
  return 0;
}

int asy_read_char(int index) {
  if (!valid_index(index)) return -1;
  asy_port& port = asy_ports[index];
  uint8_t byte = 0;
  {
    const InterruptsOff off;
    // Interrupts are off from the test to the wait, so a signal cannot fall between them. The test
    // is repeated because a signal may be for bytes that were already taken.
    while (port.ring_count == 0) {
      if (proc_wait_event(&port.ring) != wake::signal) return -1;
    }
    byte = static_cast<const uint8_t*>(port.ring.get())[port.read_at];
    // The interrupt changes the count too, so it is lowered with interrupts off; `read_at` is
    // moved by the reader alone.
    --port.ring_count;
  }
  if (++port.read_at == port.ring_size) port.read_at = 0;
  return byte;
}

void asy_start_transmit(int index, const uint8_t* data, uint16_t count) {
  if (!valid_index(index) || !asy_ports[index].interface) return;
  asy_port& port = asy_ports[index];
  const InterruptsOff off;
  if (port.tx_busy) return;
  port.tx_data = data;
  port.tx_remaining = count;
  // Set before the transmitter is armed: asy_tx_interrupt shuts the interrupt again when it finds
  // the port idle.
  port.tx_busy = true;
  if (arm_transmitter(port)) asy_tx_interrupt(port);
}

void asy_port_interrupt(int index) {
  asy_port& port = asy_ports[index];
  // Loops until nothing is pending, because the IRQ is edge-triggered: a cause left unserved would
  // hold the line up, and no new edge would follow.
  for (uint8_t cause; !((cause = read(port, uart::iir)) & uart::iir_nothing_pending);) {
    switch (cause & uart::iir_cause) {
      case uart::iir_modem_status:
        asy_msr_interrupt(port);
        ++port.msr_interrupts;
        break;
      case uart::iir_transmitter_empty: asy_tx_interrupt(port); break;
      case uart::iir_received: asy_rx_interrupt(port); break;
      default: break;
    }
    // A timeout tells of bytes that wait below the trigger level, such as the last 3 of a frame
    // when the trigger is 4.
    if (cause & uart::iir_timeout) ++port.fifo_timeouts;
  }
}

void asy_rx_interrupt(asy_port& port) {
  ++port.rx_interrupts;
  uint32_t taken = 0;
  bool frame_ended = false;
  for (;;) {
    const uint8_t status = read(port, uart::lsr);
    if (status & uart::lsr_overrun) ++port.hardware_overruns;
    if (!(status & uart::lsr_data_ready)) break;
    ++port.rx_chars;
    ++taken;
    const uint8_t byte = read(port, uart::data);
    // The byte is 0 to 255, so a `frame_end` of -1 matches none.
    if (byte == port.frame_end) frame_ended = true;
    // With the ring full the newest byte is lost, but it has been read from the UART, which lets
    // the loop go on to the end.
    if (port.ring_count >= port.ring_size) {
      ++port.software_overruns;
      continue;
    }
    static_cast<uint8_t*>(port.ring.get())[port.write_at] = byte;
    if (++port.write_at == port.ring_size) port.write_at = 0;
    port.software_high = std::max(port.software_high, ++port.ring_count);
  }
  port.hardware_high = std::max(port.hardware_high, taken);
  // One signal serves all the bytes taken, since the reader sleeps only on an empty ring.
  if (frame_ended) proc_signal_event(&port.ring, 1);
}

void asy_tx_interrupt(asy_port& port) {
  ++port.tx_interrupts;
  if (!port.tx_busy) {
    port_clear_bits(at(port, uart::ier), uart::ier_transmitter_empty);
    return;
  }
  // Needed because asy_start_transmit, program_uart and asy_tick_poll also call this outside an
  // interrupt.
  if (!holding_empty(port)) return;
  if (port.fifo) {
    // An empty holding register means the whole FIFO is free: 40 bytes go as 16, 16 and 8, and the
    // third burst falls through to the end of the buffer.
    const uint16_t burst = std::min(port.tx_remaining, fifo_depth);
    for (uint16_t i = 0; i < burst; ++i) write(port, uart::data, *port.tx_data++);
    port.tx_remaining = static_cast<uint16_t>(port.tx_remaining - burst);
    port.tx_chars += burst;
    if (port.tx_remaining != 0) return;
  } else {
    while (port.tx_remaining != 0) {
      write(port, uart::data, *port.tx_data++);
      --port.tx_remaining;
      ++port.tx_chars;
      if (port.tx_remaining != 0 && !holding_empty(port)) return;
    }
  }
  // The buffer is done when the UART has taken its last byte, which may still be on its way to the
  // line.
  port.tx_busy = false;
  port_clear_bits(at(port, uart::ier), uart::ier_transmitter_empty);
  proc_signal_event(&port, 1);
}

void asy_msr_interrupt(asy_port& port) {
  // Reading the register clears the interrupt's cause, so it is done even without flow control.
  const uint8_t status = read(port, uart::msr);
  if (!port.cts_flow) return;
  if (!(status & uart::msr_cts)) {
    port_clear_bits(at(port, uart::ier), uart::ier_transmitter_empty);
  } else if (port.tx_busy) {
    // The buffer's position was kept while CTS was off, and enabling this interrupt on an empty
    // transmitter raises it at once.
    port_set_bits(at(port, uart::ier), uart::ier_transmitter_empty);
  }
}

pc::IrqHandler asy_interrupt_entry(int index) {
  constexpr pc::IrqHandler entries[] = {interrupt_entry<0>, interrupt_entry<1>, interrupt_entry<2>,
                                        interrupt_entry<3>, interrupt_entry<4>};
  // Keeps the table in step with the number of slots.
  static_assert(std::size(entries) == asy_port_count);
  return valid_index(index) ? entries[index] : nullptr;
}

void asy_tick_poll() {
  for (asy_port& port : asy_ports) {
    if (!port.interface) continue;
    if (port.ring_count > 0) proc_signal_event(&port.ring, 1);
    // A transmitter that flow control holds has its interrupt shut, and waits for CTS, not for the clock.
    const bool may_send = !port.cts_flow || (read(port, uart::ier) & uart::ier_transmitter_empty);
    if (port.tx_busy && may_send && holding_empty(port)) {
      ++port.tx_kicks;
      const InterruptsOff off;
      // Checks `tx_busy` and the holding register again, now with interrupts off, as an interrupt
      // may have come since the test.
      asy_tx_interrupt(port);
    }
  }
}

void asy_transmit_process(int index) {
  asy_port& port = asy_ports[index];
  for (;;) {
    while (port.send_queue.empty()) proc_wait_event(&port.send_queue);
    const Packet packet = buf_dequeue(port.send_queue);
    for (const Bytes piece : packet) {
      for (size_t sent = 0; sent < piece.size();) {
        // The interrupt counts in 16 bits, so a piece of 70000 bytes goes as 65535 and 4465.
        const auto count = static_cast<uint16_t>(std::min<size_t>(piece.size() - sent, UINT16_MAX));
        asy_start_transmit(index, piece.data() + sent, count);
        sent += count;
        // `packet` owns the bytes being sent, so the loop waits for `tx_busy` to fall before it
        // moves on or lets the packet go.
        const InterruptsOff off;
        while (port.tx_busy) proc_wait_event(&port);
      }
    }
  }
}

void asy_shell_stop() {
  for (asy_port& port : asy_ports) {
    if (port.interface) asy_port_stop(*port.interface, true);
  }
}

void asy_shell_start() {
  for (int index = 0; index < asy_port_count; ++index) {
    asy_port& port = asy_ports[index];
    if (!port.interface) continue;
    // With ring size 0 and the same interface the empty base and IRQ are not parsed, and the
    // slot's own are used.
    asy_port_init(index, port.interface, "", "", 0, port.frame_end, port.cts_flow);
    // asy_port_init leaves the divisor alone, so the speed has to be set again after it.
    asy_set_speed(index, port.speed);
  }
}

int asystat_command(Args) {
  for (asy_port& port : asy_ports) {
    if (!port.interface) continue;
    out_printf("%s:", port.interface->name.c_str());
    if (port.fifo) out_printf(" [NS16550A]");
    if (port.frame_end != -1) out_printf(" [trigger 0x%02x]", port.frame_end);
    if (port.cts_flow) out_printf(" [cts flow control]");
    out_printf(" %u bps\n", port.speed);
    out_printf(" RX: int %u chr %u hwovrn %u hwhiwat %u", port.rx_interrupts, port.rx_chars,
               port.hardware_overruns, port.hardware_high);
    // The high-water marks start afresh with each report; the other counters run on until the slot
    // is freed.
    port.hardware_high = 0;
    if (port.fifo) out_printf(" fifoTO %u", port.fifo_timeouts);
    out_printf(" swovrn %u swhiwat %u\n", port.software_overruns, port.software_high);
    port.software_high = 0;
    out_printf(" TX: int %u chr %u sndq %zu CTS/RLSD %u int %u\n", port.tx_interrupts, port.tx_chars,
               port.send_queue.size(), port.msr_interrupts, port.tx_kicks);
  }
  return 0;
}

}  // namespace mirt
