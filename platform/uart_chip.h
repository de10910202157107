#pragma once

#include <array>
#include <cstdint>

#include "platform/device.h"
#include "platform/serial_line.h"
#include "platform/uart.h"

namespace pc {

/// Inside the platform only: one 16550A, between its registers and its line.
class UartChip {
 public:
  UartChip(SerialLine line, unsigned irq);

  uint8_t read(unsigned offset);
  void write(unsigned offset, uint8_t value);

  /// The two halves of a `Device`.
  bool prepare(Occasion occasion, pollfd& watch);
  void service(Occasion occasion, short revents);

 private:
  uint8_t pending_cause() const;
  uint8_t read_identification();
  uint8_t read_line_status() const;
  void transmit(uint8_t byte);
  void enable_interrupts(uint8_t value);
  void control_fifos(uint8_t value);
  void control_line(uint8_t value);
  void follow_line();
  bool can_interrupt() const;
  bool can_load(Occasion occasion) const;
  bool divisor_is_latched() const { return lcr_ & uart::lcr_divisor_latch; }
  size_t received() const { return fifo_end_ - fifo_next_; }

  SerialLine line_;
  unsigned irq_;

  uint8_t ier_ = 0;
  uint8_t fcr_ = 0;
  uint8_t lcr_ = uart::lcr_8n1;
  uint8_t mcr_;
  uint8_t msr_;
  uint8_t scratch_ = 0;
  std::array<uint8_t, 2> divisor_;

  std::array<uint8_t, 16> fifo_{};
  size_t fifo_next_ = 0;
  size_t fifo_end_ = 0;
  int looks_since_load_ = 0;

  bool holding_empty_ = true;
  bool emptiness_unreported_ = false;
  /// The handler of this IRQ never came to the chip. Requests are edges, so it is not called again.
  bool unanswered_ = false;
};

/// The UART that has a register at that port, or null.
UartChip* uart_at(uint16_t port);

}  // namespace pc
