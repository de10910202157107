#pragma once

#include <array>
#include <cstdint>

#include "platform/ports.h"
#include "platform/uart.h"
#include "zorv/kernel/iface/iface.h"

/// The serial driver's own view of a port. Links use asy.h.
namespace zorv {

namespace uart = pc::uart;

/// A modem line, and whether it has moved since the attach. CTS governs the transmitter once it has.
enum class LineState : uint8_t { found_off, found_on, moved_off, moved_on, blind };

constexpr bool is_on(LineState line) { return line != LineState::found_off && line != LineState::moved_off; }
constexpr bool has_moved(LineState line) {
  return line == LineState::moved_off || line == LineState::moved_on;
}

/// Bytes on their way from the interrupt handler to the link's receive process, which waits on its address.
struct ReceiveRing {
  HeapBytes memory;
  unsigned size = 0;
  unsigned count = 0;
  unsigned write_at = 0;
  unsigned read_at = 0;

  bool full() const { return count == size; }
  void put(uint8_t byte) {
    ++count;
    step(write_at) = byte;
  }
  uint8_t take() {
    --count;
    return step(read_at);
  }

 private:
  uint8_t& step(unsigned& at) {
    return static_cast<uint8_t*>(memory.get())[std::exchange(at, at + 1 == size ? 0 : at + 1)];
  }
};

/// The UART and its interrupt as they were found, to be put back.
struct SavedUart {
  pc::IrqHandler vector = nullptr;
  bool irq_enabled = false;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  uint8_t ier = 0;
  uint8_t iir = 0;
  uint8_t mcr = 0;
};

struct AsyCounters {
  uint32_t rx_interrupts = 0;
  uint32_t rx_chars = 0;
  uint32_t hw_overruns = 0;
  uint32_t hw_high = 0;  ///< most bytes stored by one interrupt, since it was last shown
  uint32_t fifo_timeouts = 0;
  uint32_t sw_overruns = 0;
  uint32_t sw_high = 0;  ///< most bytes in the ring, likewise
  uint32_t tx_interrupts = 0;
  uint32_t tx_chars = 0;
  uint32_t ms_interrupts = 0;
  uint32_t thre_timeouts = 0;  ///< times that the clock had to restart the transmitter
};

struct asy_port {
  struct iface* iface = nullptr;  ///< null while the slot is free
  uint16_t base = 0;
  uint16_t irq = 0;
  bool chain = false;  ///< the handler that had the IRQ before is called too
  bool has_fifo = false;
  uint32_t speed = 0;
  uint8_t trigger = 0;
  SavedUart saved;

  ReceiveRing ring;

  PacketQueue output_queue;
  Packet tx_packet;
  Bytes tx_data;  ///< what is left of the buffer of `tx_packet` that is being sent
  bool tx_busy = false;

  LineState cts = LineState::found_off;
  LineState carrier = LineState::found_off;  ///< the monitor waits on its address
  Weak<process_record> monitor;

  AsyCounters counters;

  /// A UART decodes the low three address bits itself, so a crooked base cannot reach into its neighbour.
  uint16_t address(uart::Register which) const { return base - base % uart::register_count + which; }
  uint8_t read(uart::Register which) const { return pc::port_read(address(which)); }
  void write(uart::Register which, uint8_t value) const { pc::port_write(address(which), value); }
};

constexpr size_t asy_port_count = 6;
extern std::array<asy_port, asy_port_count> asy_ports;

/// The interrupt handler of a slot.
pc::IrqHandler asy_interrupt_entry(int dev);

/// Sends one buffer under interrupt. At its end `tx_busy` falls, and its address is signalled.
void asy_start_transmit(asy_port& port, Bytes data);

}  // namespace zorv
