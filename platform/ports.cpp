/*
 * Routes port accesses to two interrupt controllers or to a UART, and delivers IRQs to their
 * handlers. A device asks `irq_is_open` and then calls `raise_irq`, which marks the IRQ as in
 * service; the handler's end of interrupt, written to the command port, opens it again.
 */
#include "platform/ports.h"

#include <array>

#include "platform/uart_chip.h"

namespace pc {
namespace {

struct Controller {
  uint8_t mask = 0xFF;
  uint8_t in_service = 0;
};

std::array<Controller, 2> controllers;
std::array<IrqHandler, irq_count> handlers;

Controller& controller_of(unsigned irq) { return controllers[irq / pic::irqs_each]; }
// IRQ 10 is bit 2 of the second controller: 10 % 8 = 2, which gives 4.
uint8_t bit_of(unsigned irq) { return 1 << irq % pic::irqs_each; }

void command(Controller& controller, uint8_t value) {
  // The lowest bit has the highest priority, and is the one that ends.
  if (value == pic::end_of_interrupt) controller.in_service &= controller.in_service - 1;
}

}  // namespace

uint8_t port_read(uint16_t port) {
  switch (port) {
    case pic::first_command: return controllers[0].in_service;
    case pic::first_mask: return controllers[0].mask;
    case pic::second_command: return controllers[1].in_service;
    case pic::second_mask: return controllers[1].mask;
    default: break;
  }
  UartChip* const chip = uart_at(port);
  return chip ? chip->read(port % uart::register_count) : 0xFF;
}

void port_write(uint16_t port, uint8_t value) {
  switch (port) {
    case pic::first_command: command(controllers[0], value); break;
    case pic::first_mask: controllers[0].mask = value; break;
    case pic::second_command: command(controllers[1], value); break;
    case pic::second_mask: controllers[1].mask = value; break;
    default:
      if (UartChip* const chip = uart_at(port)) chip->write(port % uart::register_count, value);
  }
}

IrqHandler irq_handler(unsigned irq) { return handlers[irq]; }
void set_irq_handler(unsigned irq, IrqHandler handler) { handlers[irq] = handler; }

bool irq_is_open(unsigned irq) {
  if (irq >= irq_count || !handlers[irq]) return false;
  const Controller& controller = controller_of(irq);
  return ((controller.mask | controller.in_service) & bit_of(irq)) == 0;
}

void raise_irq(unsigned irq) {
  // The bit is set before the call, so that the handler's end of interrupt finds it. The handler
  // is not checked here: `irq_is_open` must have said yes.
  controller_of(irq).in_service |= bit_of(irq);
  handlers[irq]();
}

}  // namespace pc
