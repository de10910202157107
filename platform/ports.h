#pragma once

#include <cstdint>

/// The I/O ports, and the two 8259 interrupt controllers that sit on them. The UARTs (uart.h) are the only
/// other devices there.
namespace pc {

/// A port with nothing behind it reads FF and ignores writes.
uint8_t port_read(uint16_t port);
void port_write(uint16_t port, uint8_t value);

/// The first controller has IRQs 0 to 7, the second 8 to 15. A set mask bit shuts its IRQ out, and all
/// start so. A command port reads as the in-service register: an IRQ does not come again until the
/// controller has had its end of interrupt.
namespace pic {
constexpr uint16_t first_command = 0x20;
constexpr uint16_t first_mask = 0x21;
constexpr uint16_t second_command = 0xA0;
constexpr uint16_t second_mask = 0xA1;
constexpr uint8_t end_of_interrupt = 0x20;
constexpr uint8_t select_in_service = 0x0B;
constexpr unsigned irqs_each = 8;
}  // namespace pic

constexpr unsigned irq_count = 2 * pic::irqs_each;

/// The vector of an IRQ below `irq_count`; null at first.
using IrqHandler = void (*)();
IrqHandler irq_handler(unsigned irq);
void set_irq_handler(unsigned irq, IrqHandler handler);

/// For devices: whether a request would reach a handler now, and the call of that handler.
bool irq_is_open(unsigned irq);
void raise_irq(unsigned irq);

}  // namespace pc
