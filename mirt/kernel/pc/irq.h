#pragma once

#include <cstdint>

#include "platform/ports.h"

/// Interrupt vectors, the masks of the two 8259 controllers and the bits of I/O ports, for the drivers.
/// An IRQ is 0 to 15; a larger one is refused with -1, or a null handler.
namespace mirt {

/// Installs the handler of an IRQ. One of the second controller's also marks the machine an AT.
int irq_set_vector(int irq, pc::IrqHandler handler);
pc::IrqHandler irq_get_vector(int irq);

/// Closes or opens the IRQ's bit in its controller's mask.
int irq_disable(int irq);
int irq_enable(int irq);

/// 1 when the mask lets the IRQ through, 0 when it shuts it out.
int irq_is_enabled(int irq);

/// The end of an interrupt: to the second controller when it has one in service, then to the first.
void eoi_8259();

/// Read the port, change the bits, write it back, and return what was written.
uint8_t port_set_bits(uint16_t port, uint8_t bits);
uint8_t port_clear_bits(uint16_t port, uint8_t bits);
uint8_t port_change_bits(uint16_t port, uint8_t bits, bool on);

/// The number by which a record is shown: its offset in the node's memory.
uint32_t ptr_to_long(const void* record);

}  // namespace mirt
