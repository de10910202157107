#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "platform/ports.h"

/// The serial driver: five UARTs under interrupt. Bytes received go into a ring per port, for a reader
/// process; packets to send wait on a queue per port for its "asy tx" process, which hands the interrupt
/// one buffer at a time. A port is named by its slot, the interface's `device`.
namespace mirt {

struct iface;

constexpr int asy_port_count = 5;

struct asy_port {
  iface* interface = nullptr;  ///< null while the slot is free
  HeapBytes ring;
  uint16_t ring_size = 0;
  uint16_t write_at = 0;  ///< where the interrupt stores the next byte
  uint16_t read_at = 0;   ///< where the reader takes the next byte
  uint16_t ring_count = 0;
  uint16_t software_high = 0;  ///< largest ring count since the last `asystat`
  uint32_t software_overruns = 0;
  int16_t frame_end = -1;  ///< a byte whose arrival wakes the reader at once; -1 none
  bool cts_flow = false;   ///< send only while CTS is on
  const uint8_t* tx_data = nullptr;
  uint16_t tx_remaining = 0;
  bool tx_busy = false;
  PacketQueue send_queue;
  uint16_t base = 0;
  uint16_t irq = 0;
  uint32_t speed = 0;
  pc::IrqHandler saved_vector = nullptr;
  bool saved_irq_enabled = false;
  uint8_t saved_dlm = 0;
  uint8_t saved_dll = 0;
  uint8_t saved_lcr = 0;
  uint8_t saved_ier = 0;
  uint8_t saved_mcr = 0;
  bool fifo = false;  ///< a 16550A, with its FIFOs on
  uint32_t fifo_timeouts = 0;
  uint32_t rx_interrupts = 0;
  uint32_t tx_interrupts = 0;
  uint32_t rx_chars = 0;
  uint32_t hardware_overruns = 0;
  uint32_t tx_chars = 0;
  uint32_t hardware_high = 0;  ///< most bytes read in one interrupt since the last `asystat`
  uint32_t msr_interrupts = 0;
  uint32_t tx_kicks = 0;  ///< times the tick poll restarted a stalled transmitter
};

extern std::array<asy_port, asy_port_count> asy_ports;

/// Takes the UART for the interface: base and IRQ are hexadecimal. A ring size of 0 only programs the
/// UART again with what the slot keeps, as after a shell. Returns 0.
int asy_port_init(int index, iface* interface, std::string_view base, std::string_view irq,
                  uint16_t ring_size, int16_t frame_end, bool cts_flow);

/// Puts the UART and its interrupt back as they were found. Without `keep` the slot is freed, with its ring,
/// its queue and the line's framing; with it they stay, for `asy_port_init` with ring size 0. Returns 0.
int asy_port_stop(iface& interface, bool keep);

/// The stop routine of a serial interface: a stop without keep.
int asy_detach(iface& interface);

/// 0, or -1 for a speed of 0 or above 115200, or no such slot.
int asy_set_speed(int index, uint32_t speed);

/// Queues a packet for "asy tx"; -1 for an index outside the slots. Never waits.
int asy_queue_send(int index, Packet packet);

/// The next byte from the line, 0 to 255, or -1 when an alert ended the wait. May wait.
int asy_read_char(int index);

/// Hands one buffer to the interrupt; it must stay until `tx_busy` falls.
void asy_start_transmit(int index, const uint8_t* data, uint16_t count);

/// Interrupt time.
void asy_port_interrupt(int index);
void asy_rx_interrupt(asy_port& port);
void asy_tx_interrupt(asy_port& port);
void asy_msr_interrupt(asy_port& port);
pc::IrqHandler asy_interrupt_entry(int index);

/// A tick hook: wakes a reader for bytes that came without a frame end, and restarts a transmitter whose
/// interrupt was lost.
void asy_tick_poll();

/// The body of "asy tx".
void asy_transmit_process(int index);

/// Around a shell: every port in use is stopped with keep, then taken again with its speed.
void asy_shell_stop();
void asy_shell_start();

int asystat_command(Args argv);

}  // namespace mirt
