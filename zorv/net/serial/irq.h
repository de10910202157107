#pragma once

#include <cstdint>

#include "platform/ports.h"

/// The PC's interrupt controllers and I/O ports, as a driver needs them. An IRQ above 15 does not exist:
/// it has no vector, is never enabled, and changes to it are ignored.
namespace zorv {

/// A vector on the second controller also turns `isat` on.
void irq_set_vector(unsigned irq, pc::IrqHandler handler);
pc::IrqHandler irq_get_vector(unsigned irq);

void irq_enable(unsigned irq);
void irq_disable(unsigned irq);
bool irq_is_enabled(unsigned irq);

/// Tells the controllers that the interrupt in service is over.
void eoi_8259();

void port_set_bits(uint16_t port, uint8_t bits);
void port_clear_bits(uint16_t port, uint8_t bits);
void port_change_bits(uint16_t port, uint8_t bits, bool set);

}  // namespace zorv
