#include "mirt/kernel/pc/irq.h"

#include "mirt/kernel/core/machine.h"
#include "platform/arena.h"

namespace mirt {
namespace {

bool valid(int irq) { return irq >= 0 && irq < static_cast<int>(pc::irq_count); }
bool on_second_controller(int irq) { return irq >= static_cast<int>(pc::pic::irqs_each); }
uint16_t mask_port(int irq) { return on_second_controller(irq) ? pc::pic::second_mask : pc::pic::first_mask; }
uint8_t mask_bit(int irq) { return static_cast<uint8_t>(1 << irq % pc::pic::irqs_each); }

}  // namespace

int irq_set_vector(int irq, pc::IrqHandler handler) {
  if (!valid(irq)) return -1;
  if (on_second_controller(irq)) at_class_machine = true;
  pc::set_irq_handler(static_cast<unsigned>(irq), handler);
  return 0;
}

pc::IrqHandler irq_get_vector(int irq) {
  return valid(irq) ? pc::irq_handler(static_cast<unsigned>(irq)) : nullptr;
}

int irq_disable(int irq) {
  if (!valid(irq)) return -1;
  port_set_bits(mask_port(irq), mask_bit(irq));
  return 0;
}

int irq_enable(int irq) {
  if (!valid(irq)) return -1;
  port_clear_bits(mask_port(irq), mask_bit(irq));
  return 0;
}

int irq_is_enabled(int irq) {
  if (!valid(irq)) return -1;
  return (pc::port_read(mask_port(irq)) & mask_bit(irq)) ? 0 : 1;
}

void eoi_8259() {
  if (at_class_machine) {
    pc::port_write(pc::pic::second_command, pc::pic::select_in_service);
    if (pc::port_read(pc::pic::second_command) != 0)
      pc::port_write(pc::pic::second_command, pc::pic::end_of_interrupt);
  }
  pc::port_write(pc::pic::first_command, pc::pic::end_of_interrupt);
}

uint8_t port_change_bits(uint16_t port, uint8_t bits, bool on) {
  const uint8_t before = pc::port_read(port);
  const auto after = static_cast<uint8_t>(on ? before | bits : before & ~bits);
  pc::port_write(port, after);
  return after;
}

uint8_t port_set_bits(uint16_t port, uint8_t bits) { return port_change_bits(port, bits, true); }
uint8_t port_clear_bits(uint16_t port, uint8_t bits) { return port_change_bits(port, bits, false); }

uint32_t ptr_to_long(const void* record) { return pc::shown_address(record); }

}  // namespace mirt
