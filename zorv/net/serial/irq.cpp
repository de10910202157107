/*
 * Installs interrupt handlers and drives the mask and command ports of the two controllers. The
 * helpers turn an IRQ into a port and a bit; the public IRQ calls check its range before they use
 * them. `irq_set_vector` turns on `isat`, on which `eoi_8259` depends.
 */
#include "zorv/net/serial/irq.h"

#include "zorv/kernel/core/clock.h"

namespace zorv {
namespace {

bool on_second_controller(unsigned irq) { return irq >= pc::pic::irqs_each; }
uint16_t mask_port(unsigned irq) {
  return on_second_controller(irq) ? pc::pic::second_mask : pc::pic::first_mask;
}
// With eight lines to a controller, IRQ 10 gives 1 << 2 = 0x04. A set bit masks the line, so
// enabling clears it.
uint8_t mask_bit(unsigned irq) { return 1 << irq % pc::pic::irqs_each; }

}  // namespace

void irq_set_vector(unsigned irq, pc::IrqHandler handler) {
  if (irq >= pc::irq_count) return;
  if (on_second_controller(irq)) isat = true;
  pc::set_irq_handler(irq, handler);
}

pc::IrqHandler irq_get_vector(unsigned irq) { return irq < pc::irq_count ? pc::irq_handler(irq) : nullptr; }

void irq_enable(unsigned irq) {
  if (irq < pc::irq_count) port_clear_bits(mask_port(irq), mask_bit(irq));
}

void irq_disable(unsigned irq) {
  if (irq < pc::irq_count) port_set_bits(mask_port(irq), mask_bit(irq));
}

bool irq_is_enabled(unsigned irq) {
  return irq < pc::irq_count && !(pc::port_read(mask_port(irq)) & mask_bit(irq));
}

void eoi_8259() {
  using namespace pc::pic;
  if (isat) {
    pc::port_write(second_command, select_in_service);
    // The second controller interrupts through the first, so the first gets its end of interrupt
    // in either case.
    if (pc::port_read(second_command) != 0) pc::port_write(second_command, end_of_interrupt);
  }
  pc::port_write(first_command, end_of_interrupt);
}

void port_set_bits(uint16_t port, uint8_t bits) { pc::port_write(port, pc::port_read(port) | bits); }
void port_clear_bits(uint16_t port, uint8_t bits) { pc::port_write(port, pc::port_read(port) & ~bits); }

void port_change_bits(uint16_t port, uint8_t bits, bool set) {
  set ? port_set_bits(port, bits) : port_clear_bits(port, bits);
}

}  // namespace zorv
